import Editor from "@monaco-editor/react";
import { useAppStore } from "../shell/useAppStore";
import { MonacoGate } from "../shell/MonacoGate";
import { defineEditorThemes, editorThemeOf, lineInputArea } from "../editor/editorThemes";
import { useOwnText } from "../editor/ownText";

// Fixed for the stress page: the font settings of the editor page do not apply here.
const stressEditorOptions = {
  fontSize: 13,
  fontFamily: "Cascadia Mono, Consolas, monospace",
  minimap: { enabled: false },
  automaticLayout: true,
  tabSize: 4,
  scrollBeyondLastLine: false,
  lineNumbers: "on" as const,
  ...lineInputArea,
};

function Waiting() {
  return <div className="flex h-full items-center justify-center text-xs text-(--text-tertiary)">Loading...</div>;
}

export function StressEditor({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  const theme = useAppStore((s) => s.settings.theme);
  const text = useOwnText(value);
  return (
    <MonacoGate waiting={<Waiting />}>
      <div data-testid="stress-editor" className="h-full">
        <Editor
          height="100%"
          language="cpp"
          defaultValue={value}
          theme={editorThemeOf(theme)}
          options={stressEditorOptions}
          beforeMount={defineEditorThemes}
          onMount={text.attach}
          onChange={(changed) => {
            if (text.own(changed ?? "")) onChange(changed ?? "");
          }}
          loading={<Waiting />}
        />
      </div>
    </MonacoGate>
  );
}
