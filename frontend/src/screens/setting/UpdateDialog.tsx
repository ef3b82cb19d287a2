// The update dialog, opened from the header through the update-offer store
// (a check, or an offered release). Placeholder until its states are built.
export function UpdateDialog() {
  return null;
}
