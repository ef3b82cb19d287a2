#!/usr/bin/env node
// Writes manifest.json for a release of the program (by default the release
// build, BUILD/release/torvanetool): this build's platform entry with the
// program's SHA-256 and download address, and, when a signing key is given,
// manifest.json.sig (Ed25519 over the manifest's exact bytes, Base64) made
// by `openssl pkeyutl -sign -rawin`.
//
//   node tools/release_manifest.mjs --build build --version 2.3.0 \
//     --url https://git.example.com/torvane/torvane-tools/releases/download/v2.3.0/torvanetool-linux-amd64 \
//     [--program build/release/torvanetool] [--signing-key release-key.pem] \
//     [--notes "text"] [--release-date 2026-12-01]
//
// Both files go beside the program.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { parseArgs } from "node:util";

function fail(message) {
  console.error("release-manifest: " + message);
  process.exit(1);
}

const { values: args } = parseArgs({
  options: {
    build: { type: "string", default: "build" },
    program: { type: "string", default: "" },
    version: { type: "string", default: "" },
    url: { type: "string", default: "" },
    "signing-key": { type: "string", default: "" },
    notes: { type: "string", default: "" },
    "release-date": { type: "string", default: "" },
  },
});

const version = args.version.trim();
const url = args.url.trim();
if (!version) fail("VERSION is required, e.g. make release-manifest VERSION=2.3.0 URL=https://...");
if (!/^https?:\/\/[^/\s]+\/\S*$/.test(url)) fail(`URL must be the http(s) address of the program, not "${url}"`);

const program = args.program || join(args.build, "release", "torvanetool");
const settingsFile = join(args.build, "generated", "build_settings.hpp");
if (!existsSync(settingsFile)) fail(`no build in ${args.build}/ (run make release first)`);
if (!existsSync(program)) fail(`no program at ${program} (run make release first)`);

// The platform key and the release key exactly as the program has them.
const settings = readFileSync(settingsFile, "utf8");
const setting = (name) => {
  const m = new RegExp(`\\b${name}\\s*=\\s*"([^"]*)"`).exec(settings);
  if (!m) fail(`${settingsFile} has no ${name}`);
  return m[1];
};
const platform = `${setting("kOs")}-${setting("kArch")}`;
const buildPublicKey = setting("kReleasePublicKey");

// The signing key is checked before anything is written: a release signed
// with a key this build does not trust would be refused by every user.
const signingKey = args["signing-key"].trim();
const openssl = (argv) => execFileSync("openssl", argv, { stdio: ["ignore", "pipe", "inherit"] });
if (signingKey) {
  if (!existsSync(signingKey)) fail(`no signing key at ${signingKey}`);
  const der = openssl(["pkey", "-in", signingKey, "-pubout", "-outform", "DER"]);
  // The last 32 bytes of the DER form are the raw key the program takes.
  const publicKey = der.subarray(-32).toString("base64");
  if (buildPublicKey && buildPublicKey !== publicKey && buildPublicKey !== der.toString("base64")) {
    fail("this build trusts another release key: its users would refuse this release");
  }
  console.log(`public key: ${publicKey} (the build setting TORVANE_RELEASE_PUBLIC_KEY)`);
} else if (buildPublicKey) {
  console.warn("warning: this build only accepts signed releases; give SIGNING_KEY=<key.pem>");
}

const hash = createHash("sha256");
for await (const chunk of createReadStream(program)) hash.update(chunk);

const manifest = {
  version,
  releaseDate: args["release-date"].trim(),
  notes: args.notes.trim(),
  assets: {
    [platform]: { name: basename(new URL(url).pathname), sha256: hash.digest("hex"), url },
  },
};
const manifestPath = join(dirname(program), "manifest.json");
writeFileSync(manifestPath, JSON.stringify(manifest, null, 2) + "\n");
console.log(`wrote ${manifestPath} (${platform})`);
const signaturePath = manifestPath + ".sig";
if (!signingKey) {
  // A signature left from an earlier run would not match this manifest.
  rmSync(signaturePath, { force: true });
  process.exit(0);
}

const signature = openssl(["pkeyutl", "-sign", "-rawin", "-inkey", signingKey, "-in", manifestPath]);
if (signature.length !== 64) fail("the signing key is not an Ed25519 key");
writeFileSync(signaturePath, signature.toString("base64") + "\n");
console.log(`wrote ${signaturePath}`);
