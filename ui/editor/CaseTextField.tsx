import { useMemo, useRef } from "react";
import Editor from "@monaco-editor/react";
import { useAppStore } from "../shell/useAppStore";
import { MonacoGate } from "../shell/MonacoGate";
import { defineEditorThemes, editorThemeOf } from "./editorThemes";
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
};

// A case's text area. A large text goes to the code editor instead, which
// lays out only the lines in sight, so it stays editable and typing stays quick;
// the field keeps the focus when a paste or a deletion moves it across.
export function CaseTextField(props: CaseTextFieldProps) {
  const large = useMemo(() => isLargeText(props.value), [props.value]);
  const focused = useRef(false);
  const keep = { onFocus: () => void (focused.current = true), onBlur: () => void (focused.current = false) };
  if (large) return <LargeField {...props} focusNow={focused.current} {...keep} />;
  return (
    <textarea
      data-testid={props.testId}
      className={props.className}
      spellCheck={false}
      placeholder={props.placeholder}
      value={props.value}
      autoFocus={focused.current}
      {...keep}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

function LargeField(props: CaseTextFieldProps & { focusNow: boolean; onFocus: () => void; onBlur: () => void }) {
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
