import { Plus } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { Badge } from "../ui/badge";
import { Button } from "../ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { EmptyState } from "../ui/empty-state";
import { usePageDialogs } from "../ui/prompt-dialog";
import { SplitPane } from "../ui/split-pane";
import { FieldRow, type FieldActions } from "./FieldRow";
import {
  FIELD_NAME_PROMPT,
  HEADER_TYPES,
  INVALID_FIELD_NAME,
  JSON_TYPES,
  addChildAt,
  checkNewFieldName,
  deleteAt,
  formatJson,
  newValueOf,
  parseRawObject,
  pathKey,
  renameAt,
  retypeAt,
  setAt,
  typeMenuLabel,
  type JsonObject,
  type JsonType,
  type KeyPath,
} from "./jsonFields";
import "./json-field-editor.css";

export type JsonEditorMode = "headers" | "general";

export interface JsonFieldEditorProps {
  // The object being edited; an absent value counts as an empty object.
  value?: JsonObject | null;
  // Called once per change with the whole new object.
  onChange: (value: JsonObject) => void;
  mode?: JsonEditorMode;
  title: string;
  // Drawn after the input of every string field, for what its user knows
  // about the text (the workbench marks {{references}} there).
  stringMarks?: (text: string) => ReactNode;
}

export const EMPTY_EDITOR_CAPTION = "暂无数据，点击上方添加字段";

const EMPTY_OBJECT: JsonObject = Object.freeze({}) as JsonObject;

export function JsonFieldEditor({ value, onChange, mode = "general", title, stringMarks }: JsonFieldEditorProps) {
  const object = value ?? EMPTY_OBJECT;
  const dialogs = usePageDialogs();
  const [rawText, setRawText] = useState(() => formatJson(object));
  const [rawError, setRawError] = useState<string | null>(null);
  const [closedRows, setClosedRows] = useState<ReadonlySet<string>>(() => new Set());

  // The object this editor last handed out. When it comes back as the new
  // value it is our own change, and the raw text must stay as the user typed.
  const lastEmitted = useRef<{ ref: JsonObject; text: string } | null>(null);
  const shown = useRef(object);

  useEffect(() => {
    if (object === shown.current) return;
    shown.current = object;
    const own = lastEmitted.current;
    if (own && (own.ref === object || own.text === JSON.stringify(object))) return;
    setRawText(formatJson(object));
    setRawError(null);
  }, [object]);

  const emit = (next: JsonObject) => {
    lastEmitted.current = { ref: next, text: JSON.stringify(next) };
    onChange(next);
  };

  // A change made in the tree also rewrites the raw text.
  const commit = (next: JsonObject | null) => {
    if (!next) return;
    setRawText(formatJson(next));
    setRawError(null);
    emit(next);
  };

  const addTopLevel = async (type: JsonType) => {
    const name = await dialogs.prompt(FIELD_NAME_PROMPT);
    const check = checkNewFieldName(name);
    if (check === "cancel") return;
    if (check === "invalid") {
      await dialogs.alert(INVALID_FIELD_NAME);
      return;
    }
    commit(setAt(object, [name as string], newValueOf(type)));
  };

  const actions: FieldActions = {
    setValue: (path, v) => commit(setAt(object, path, v)),
    retype: (path, type) => commit(retypeAt(object, path, type)),
    remove: (path) => commit(deleteAt(object, path)),
    rename: (parentPath, oldKey, newKey) => commit(renameAt(object, parentPath, oldKey, newKey)),
    addChild: async (path: KeyPath, type: JsonType, isList: boolean) => {
      if (isList) {
        commit(addChildAt(object, path, type));
        return;
      }
      const name = await dialogs.prompt(FIELD_NAME_PROMPT);
      if (name === null || name === "") return;
      commit(addChildAt(object, path, type, name));
    },
    stringMarks,
    isOpen: (path) => !closedRows.has(pathKey(path)),
    toggle: (path) =>
      setClosedRows((prev) => {
        const key = pathKey(path);
        const next = new Set(prev);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
  };

  const onRawChange = (e: ChangeEvent<HTMLTextAreaElement>) => {
    const text = e.target.value;
    setRawText(text);
    const parsed = parseRawObject(text);
    if (!parsed.ok) {
      setRawError(parsed.error);
      return;
    }
    setRawError(null);
    emit(parsed.value);
  };

  const keys = Object.keys(object);
  const addTypes = mode === "headers" ? HEADER_TYPES : JSON_TYPES;

  return (
    <div className="json-editor">
      <div className="json-editor__top">
        <span className="json-editor__title">{title}</span>
        <Badge>{`${keys.length} 项`}</Badge>
        <span className="json-editor__spacer" />
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm">
              <Plus />
              添加字段
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            {addTypes.map((t) => (
              <DropdownMenuItem key={t.type} onSelect={() => void addTopLevel(t.type)}>
                {typeMenuLabel(t)}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      {keys.length === 0 ? (
        <EmptyState caption={EMPTY_EDITOR_CAPTION} className="json-editor__empty" />
      ) : (
        <div className="json-editor__body">
          <SplitPane direction="horizontal" defaultSize={50} minSize={20} maxSize={80}>
            <div className="json-editor__tree" role="group" aria-label={title}>
              {keys.map((key) => (
                <FieldRow
                  key={pathKey([key])}
                  name={key}
                  path={[key]}
                  value={object[key]}
                  depth={0}
                  actions={actions}
                />
              ))}
            </div>
            <div className="json-editor__raw">
              <textarea
                className="json-editor__text"
                aria-label={`${title} JSON`}
                value={rawText}
                onChange={onRawChange}
                spellCheck={false}
                autoCapitalize="off"
                autoCorrect="off"
              />
              {rawError && (
                <div className="json-editor__error" role="alert">
                  {rawError}
                </div>
              )}
            </div>
          </SplitPane>
        </div>
      )}
      {dialogs.element}
    </div>
  );
}
