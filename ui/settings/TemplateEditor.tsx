import Editor from "@monaco-editor/react";
import { MonacoGate } from "../shell/MonacoGate";
import { defineEditorThemes, editorThemeOf, lineInputArea } from "../editor/editorThemes";
import { useOwnText } from "../editor/ownText";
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
  const text = useOwnText(props.value);

  return (
    <div data-testid="template-editor" className="h-48 overflow-hidden rounded-xl border border-(--border)">
      <MonacoGate waiting={<Waiting />}>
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
            ...lineInputArea,
          }}
          onMount={text.attach}
          onChange={(value) => {
            if (text.own(value ?? "")) props.onChange(value ?? "");
          }}
          loading={<Waiting />}
        />
      </MonacoGate>
    </div>
  );
}
