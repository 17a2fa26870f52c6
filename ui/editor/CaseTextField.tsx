import { useMemo, useRef, type ClipboardEvent } from "react";
import Editor from "@monaco-editor/react";
import { useAppStore } from "../shell/useAppStore";
import { MonacoGate } from "../shell/MonacoGate";
import { defineEditorThemes, editorThemeOf, lineInputArea } from "./editorThemes";
import { useOwnText } from "./ownText";
import { isLargeText } from "./textRows";

interface CaseTextFieldProps {
  testId: string;
  className: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}

const largeFieldOptions = {
  fontSize: 12,
  fontFamily: "Cascadia Mono, Consolas, monospace",
  minimap: { enabled: false },
  lineNumbers: "off" as const,
  folding: false,
  glyphMargin: false,
  renderLineHighlight: "none" as const,
  scrollBeyondLastLine: false,
  automaticLayout: true,
  wordWrap: "off" as const,
  unicodeHighlight: { ambiguousCharacters: false, invisibleCharacters: false },
  ...lineInputArea,
};

// The text a paste makes of a text area's value, with its line ends as the
// text area itself would keep them; and where the caret then stands.
export function pastedText(value: string, start: number, end: number, pasted: string): { text: string; caret: number } {
  const inserted = pasted.replace(/\r\n?/g, "\n");
  return { text: value.slice(0, start) + inserted + value.slice(end), caret: start + inserted.length };
}

// A case's text area. A large text goes to the code editor instead, which
// lays out only the lines in sight, so it stays editable and typing stays quick;
// the field keeps the focus when a paste or a deletion moves it across.
export function CaseTextField(props: CaseTextFieldProps) {
  const large = useMemo(() => isLargeText(props.value), [props.value]);
  const focused = useRef(false);
  const caret = useRef<number | null>(null);
  const keep = { onFocus: () => void (focused.current = true), onBlur: () => void (focused.current = false) };
  if (large) return <LargeField {...props} focusNow={focused.current} caret={caret} {...keep} />;
  // A paste that makes the text large skips the text area: WebKit drawing on
  // the CPU takes seconds to put a megabyte into one, before the switch.
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const field = e.currentTarget;
    const pasted = pastedText(field.value, field.selectionStart, field.selectionEnd, e.clipboardData.getData("text/plain"));
    if (!isLargeText(pasted.text)) return;
    e.preventDefault();
    caret.current = pasted.caret;
    props.onChange(pasted.text);
  };
  return (
    <textarea
      data-testid={props.testId}
      className={props.className}
      spellCheck={false}
      placeholder={props.placeholder}
      value={props.value}
      autoFocus={focused.current}
      {...keep}
      onPaste={onPaste}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

function LargeField(
  // Where a paste that made the text large left the caret, taken once the editor is there.
  props: CaseTextFieldProps & { focusNow: boolean; caret: { current: number | null }; onFocus: () => void; onBlur: () => void },
) {
  const theme = useAppStore((s) => s.settings.theme);
  const text = useOwnText(props.value);
  const waiting = <div className="h-full" />;
  return (
    <div data-testid={props.testId} data-large="true" className={`${props.className} overflow-hidden p-0 focus-within:border-(--accent)`}>
      <MonacoGate waiting={waiting}>
        <Editor
          height="100%"
          language="plaintext"
          defaultValue={props.value}
          theme={editorThemeOf(theme)}
          options={largeFieldOptions}
          beforeMount={defineEditorThemes}
          onMount={(editor) => {
            text.attach(editor);
            editor.onDidFocusEditorText(props.onFocus);
            editor.onDidBlurEditorText(props.onBlur);
            const model = editor.getModel();
            const caret = props.caret.current;
            props.caret.current = null;
            if (caret !== null && model) {
              const at = model.getPositionAt(caret);
              editor.setPosition(at);
              editor.revealPosition(at);
            }
            if (props.focusNow) editor.focus();
          }}
          onChange={(changed) => {
            if (text.own(changed ?? "")) props.onChange(changed ?? "");
          }}
          loading={waiting}
        />
      </MonacoGate>
    </div>
  );
}
