import { ArrowRightLeft, ChevronRight, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../../lib/cx";
import { Badge } from "../ui/badge";
import { Button, buttonClass } from "../ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { Switch } from "../ui/switch";
import {
  JSON_TYPES,
  isJsonObject,
  jsonTypeOf,
  parseNumberInput,
  pathKey,
  typeInfo,
  typeMenuLabel,
  type JsonType,
  type JsonValue,
  type KeyPath,
} from "./jsonFields";

export interface FieldActions {
  setValue: (path: KeyPath, value: JsonValue) => void;
  retype: (path: KeyPath, type: JsonType) => void;
  remove: (path: KeyPath) => void;
  rename: (parentPath: KeyPath, oldKey: string, newKey: string) => void;
  addChild: (path: KeyPath, type: JsonType, isList: boolean) => void;
  stringMarks?: (text: string) => ReactNode;
  isOpen: (path: KeyPath) => boolean;
  toggle: (path: KeyPath) => void;
}

interface FieldRowProps {
  // The key, or the index of a list item.
  name: string | number;
  path: KeyPath;
  value: JsonValue;
  depth: number;
  actions: FieldActions;
}

export function FieldRow({ name, path, value, depth, actions }: FieldRowProps) {
  const type = jsonTypeOf(value);
  const info = typeInfo(type);
  const isContainer = type === "object" || type === "array";
  const isOpen = isContainer && actions.isOpen(path);
  const isListItem = typeof name === "number";
  const [renaming, setRenaming] = useState(false);
  const label = String(name);

  return (
    <div className="json-field" data-depth={depth}>
      <div className="json-field__row">
        {isContainer ? (
          <button
            type="button"
            className="json-field__toggle"
            aria-label={isOpen ? "收起" : "展开"}
            aria-expanded={isOpen}
            onClick={() => actions.toggle(path)}
          >
            <ChevronRight className={cx("json-field__chevron", isOpen && "json-field__chevron--open")} />
          </button>
        ) : (
          <span className="json-field__toggle-space" />
        )}
        {renaming ? (
          <KeyRenameInput
            initial={label}
            onDone={(next) => {
              setRenaming(false);
              if (next !== null) actions.rename(path.slice(0, -1), label, next);
            }}
          />
        ) : (
          <span
            className={cx("json-field__key", isListItem && "json-field__key--index")}
            title={isListItem ? undefined : "双击重命名"}
            onDoubleClick={isListItem ? undefined : () => setRenaming(true)}
          >
            {label}
          </span>
        )}
        <Badge variant={info.badgeVariant} className="json-field__badge">
          {info.badge}
        </Badge>
        <span className="json-field__value">
          <ValueEditor value={value} path={path} label={label} actions={actions} />
        </span>
        <span className="json-field__actions">
          {isContainer && (
            <TypeMenu label="添加子字段" icon={<Plus />} onPick={(t) => actions.addChild(path, t, type === "array")} />
          )}
          <TypeMenu label="更改类型" icon={<ArrowRightLeft />} current={type} onPick={(t) => actions.retype(path, t)} />
          <Button
            variant="ghost"
            size="icon-2xs"
            className="json-field__action json-field__action--danger"
            aria-label="删除字段"
            title="删除字段"
            onClick={() => actions.remove(path)}
          >
            <Trash2 />
          </Button>
        </span>
      </div>
      {isOpen && (
        <div className="json-field__children">
          {Array.isArray(value)
            ? value.map((item, index) => (
                <FieldRow
                  key={pathKey([...path, index])}
                  name={index}
                  path={[...path, index]}
                  value={item}
                  depth={depth + 1}
                  actions={actions}
                />
              ))
            : isJsonObject(value) &&
              Object.keys(value).map((key) => (
                <FieldRow
                  key={pathKey([...path, key])}
                  name={key}
                  path={[...path, key]}
                  value={value[key]}
                  depth={depth + 1}
                  actions={actions}
                />
              ))}
        </div>
      )}
    </div>
  );
}

function ValueEditor({
  value,
  path,
  label,
  actions,
}: {
  value: JsonValue;
  path: KeyPath;
  label: string;
  actions: FieldActions;
}) {
  if (typeof value === "string") {
    return (
      <>
        <input
          className="json-field__input"
          aria-label={`${label} 的值`}
          placeholder={'""'}
          value={value}
          spellCheck={false}
          onChange={(e) => actions.setValue(path, e.target.value)}
        />
        {actions.stringMarks?.(value)}
      </>
    );
  }
  if (typeof value === "number") {
    return <NumberInput value={value} label={label} onChange={(n) => actions.setValue(path, n)} />;
  }
  if (typeof value === "boolean") {
    return <Switch aria-label={`${label} 的值`} checked={value} onCheckedChange={(on) => actions.setValue(path, on)} />;
  }
  if (value === null) return <span className="json-field__null">null</span>;
  if (Array.isArray(value)) return <span className="json-field__summary">{`[ ${value.length} 个元素 ]`}</span>;
  return <span className="json-field__summary">{`{ ${Object.keys(value).length} 个字段 }`}</span>;
}

// Keeps the text as typed (a lone "-" or "1." on the way to a number) and
// passes on only text that reads as a whole number literal.
function NumberInput({ value, label, onChange }: { value: number; label: string; onChange: (n: number) => void }) {
  const [text, setText] = useState(() => String(value));
  useEffect(() => {
    setText((current) => (parseNumberInput(current) === value ? current : String(value)));
  }, [value]);
  return (
    <input
      type="number"
      step="any"
      className="json-field__input json-field__input--number"
      aria-label={`${label} 的值`}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = parseNumberInput(e.target.value);
        if (n !== null && n !== value) onChange(n);
      }}
    />
  );
}

function KeyRenameInput({ initial, onDone }: { initial: string; onDone: (next: string | null) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  const finish = (next: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(next);
  };
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      finish(e.currentTarget.value);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      finish(null);
    }
  };
  return (
    <input
      ref={ref}
      className="json-field__key-input"
      aria-label="字段名"
      defaultValue={initial}
      spellCheck={false}
      onKeyDown={onKeyDown}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function TypeMenu({
  label,
  icon,
  current,
  onPick,
}: {
  label: string;
  icon: ReactNode;
  current?: JsonType;
  onPick: (type: JsonType) => void;
}) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        className={buttonClass({ variant: "ghost", size: "icon-2xs", className: "json-field__action" })}
        aria-label={label}
        title={label}
      >
        {icon}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        {JSON_TYPES.map((t) => (
          <DropdownMenuItem key={t.type} disabled={t.type === current} onSelect={() => onPick(t.type)}>
            {typeMenuLabel(t)}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
