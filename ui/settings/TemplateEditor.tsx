import { useEffect, useRef } from "react";
import Editor, { type OnMount } from "@monaco-editor/react";
import { useMonacoReady } from "../shell/monaco";
import { defineEditorThemes, editorThemeOf } from "../editor/editorThemes";
import { shownFontFamily } from "./settingsFields";

function Waiting() {
  return <div className="flex h-full items-center justify-center text-xs text-(--text-tertiary)">Loading...</div>;
}

export function TemplateEditor(props: {
  value: string;
  theme: string;
  fontFamily: string;
  onChange: (text: string) => void;
}) {
  const ready = useMonacoReady();
  // The editor keeps its own text: handing every keystroke back as `value` lets a
  // late render put an older text back over keys typed meanwhile. Only a text
  // this editor never produced (settings loaded or changed elsewhere) is pushed in.
  const editor = useRef<Parameters<OnMount>[0] | null>(null);
  const produced = useRef(new Set<string>());
  useEffect(() => {
    const view = editor.current;
    if (!view || produced.current.has(props.value) || view.getValue() === props.value) return;
    produced.current.clear();
    view.setValue(props.value);
  }, [props.value]);

  return (
    <div data-testid="template-editor" className="h-48 overflow-hidden rounded-xl border border-(--border)">
      {ready ? (
        <Editor
          height="100%"
          language="cpp"
          defaultValue={props.value}
          theme={editorThemeOf(props.theme)}
          beforeMount={defineEditorThemes}
          options={{
            fontSize: 13,
            fontFamily: `${shownFontFamily(props.fontFamily)}, Consolas, monospace`,
            minimap: { enabled: false },
            automaticLayout: true,
            tabSize: 4,
            scrollBeyondLastLine: false,
            lineNumbers: "on",
          }}
          onMount={(view) => {
            editor.current = view;
          }}
          onChange={(text) => {
            produced.current.add(text ?? "");
            props.onChange(text ?? "");
          }}
          loading={<Waiting />}
        />
      ) : (
        <Waiting />
      )}
    </div>
  );
}
