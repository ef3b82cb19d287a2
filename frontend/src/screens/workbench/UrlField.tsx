import { Link } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useWorkbenchStore } from "../../stores/workbench";
import { urlSuggestions } from "./urlSuggestions";

// The endpoint URL, bound to the store on every keystroke, with the presets
// offered in a list under it.
export function UrlField() {
  const currentPath = useWorkbenchStore((s) => s.currentPath);
  const options = useWorkbenchStore((s) => s.environmentOptions);
  const setCurrentPath = useWorkbenchStore((s) => s.setCurrentPath);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);

  // A press anywhere outside the field and its list closes the list.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPointerDown);
    return () => document.removeEventListener("mousedown", onPointerDown);
  }, [open]);

  const suggestions = urlSuggestions(options, currentPath);

  return (
    <div ref={rootRef} className="url-field">
      <Link className="url-field__icon" aria-hidden />
      <input
        className="tv-input url-field__input"
        aria-label="WebSocket URL"
        placeholder="输入 WebSocket URL..."
        value={currentPath}
        onChange={(e) => setCurrentPath(e.target.value)}
        onFocus={() => setOpen(true)}
        onKeyDown={(e) => e.key === "Escape" && setOpen(false)}
        autoComplete="off"
        spellCheck={false}
      />
      {open && suggestions.length > 0 && (
        <ul className="url-field__list" role="listbox" aria-label="WebSocket URL 建议">
          {suggestions.map((option) => (
            <li
              key={option.value}
              role="option"
              aria-selected={option.url === currentPath}
              className="url-field__option"
              // Chosen on press, before the field's blur could matter.
              onMouseDown={(e) => {
                e.preventDefault();
                setCurrentPath(option.url);
                setOpen(false);
              }}
            >
              <span className="url-field__label">{option.label}</span>
              <span className="url-field__url">{option.url}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
