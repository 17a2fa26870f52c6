import { useContext, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import Editor, { type OnMount } from "@monaco-editor/react";
import type * as Monaco from "monaco-editor";
import { BookOpen, Code2, Plus } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import { MonacoGate } from "../shell/MonacoGate";
import { EditorVisit } from "../shell/editorVisit";
import { defineEditorThemes, editorOptionsOf, editorThemeOf } from "./editorThemes";
import { makeSyntaxChecker, type MountedEditor } from "./syntaxCheck";
import { useOwnText } from "./ownText";
import { disposeClosedTabModels, keepViewState, showTabModel, tabModelOf, tabModelPath } from "./tabModels";

export function EditorEmptyState() {
  const openNewTab = useAppStore((s) => s.openNewTab);
  const setActiveNav = useAppStore((s) => s.setActiveNav);
  return (
    <div
      data-testid="editor-empty"
      className="flex h-full flex-col items-center justify-center gap-4 bg-(--bg-base) px-6 text-center text-(--text-tertiary)"
    >
      <div className="flex h-14 w-14 items-center justify-center rounded-xl border border-(--border) bg-(--bg-elevated)">
        <Code2 size={26} className="text-(--accent)" />
      </div>
      <h2 className="text-base font-semibold text-(--text-primary)">当前无打开的代码标签页</h2>
      <p className="max-w-md text-xs leading-relaxed">
        所有代码编辑器已全部关闭。你可以新建空白代码文件，或从题目库中载入题面开始做题。
      </p>
      <div className="flex gap-3">
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-md bg-(--accent) px-3 py-1.5 text-xs font-medium text-white hover:bg-(--accent-hover)"
          onClick={() => openNewTab()}
        >
          <Plus size={14} />
          新建代码文件 (Ctrl+N)
        </button>
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-md border border-(--border) bg-(--bg-surface) px-3 py-1.5 text-xs font-medium text-(--text-primary) hover:bg-(--bg-elevated)"
          onClick={() => setActiveNav("problems")}
        >
          <BookOpen size={14} className="text-(--accent)" />
          浏览最近做题 (Ctrl+K)
        </button>
      </div>
    </div>
  );
}

function EditorLoading() {
  return (
    <div className="flex h-full items-center justify-center bg-(--bg-base) text-xs text-(--text-tertiary)">
      Loading...
    </div>
  );
}

const openTabIds = () => new Set(useAppStore.getState().tabs.map((t) => t.id));

function MountedCodeEditor({ tabId, code }: { tabId: string; code: string }) {
  const theme = useAppStore((s) => s.settings.theme);
  const fontSize = useAppStore((s) => s.settings.fontSize);
  const fontFamily = useAppStore((s) => s.settings.fontFamily);
  const tabIds = useAppStore((s) => s.tabs.map((t) => t.id).join(" "));
  const mounted = useRef<MountedEditor & { editor: Monaco.editor.IStandaloneCodeEditor; monaco: typeof Monaco } | null>(null);
  const shownTab = useRef(tabId);

  const checker = useMemo(
    () =>
      makeSyntaxChecker({
        checkSyntax: (text, compilerPath, flags) => backendApi.checkSyntax(text, compilerPath, flags),
        settings: () => useAppStore.getState().settings,
        mounted: () => mounted.current,
        logError: (...parts) => console.error(...parts),
      }),
    [],
  );
  // Open tabs keep their models, also for the next visit to the page; closed ones give theirs back.
  const releaseClosedTabs = () => {
    const target = mounted.current;
    if (!target) return;
    disposeClosedTabModels(target.monaco, openTabIds());
  };
  useEffect(
    () => () => {
      checker.cancel();
      // This runs before the component disposes of the editor it holds.
      if (mounted.current) keepViewState(mounted.current.editor);
      releaseClosedTabs();
      mounted.current = null;
    },
    [checker],
  );
  useEffect(releaseClosedTabs, [tabIds]);

  // The page keeps this editor while it is away; coming back checks anew, as opening it does.
  const visit = useContext(EditorVisit);
  const checkedVisit = useRef(visit);
  useEffect(() => {
    if (checkedVisit.current === visit || !mounted.current) return;
    checkedVisit.current = visit;
    const { tabs, activeTabId } = useAppStore.getState();
    checker.checkNow(tabs.find((t) => t.id === activeTabId)?.code ?? "");
  }, [visit, checker]);

  // A layout effect runs before the text sync below, so a switched tab's text
  // is compared with its own model, never pushed into the one just left.
  useLayoutEffect(() => {
    const target = mounted.current;
    if (!target || shownTab.current === tabId) return;
    showTabModel(target.editor, tabModelOf(target.monaco, tabId, code));
    shownTab.current = tabId;
  }, [tabId]);

  const options = useMemo(() => editorOptionsOf({ fontSize, fontFamily }), [fontSize, fontFamily]);
  const text = useOwnText(code);

  const onMount: OnMount = (editor, monaco) => {
    // The component keeps the handler of its first render: the store has the tab now shown.
    const { tabs, activeTabId } = useAppStore.getState();
    const activeCode = tabs.find((t) => t.id === activeTabId)?.code ?? "";
    showTabModel(editor, tabModelOf(monaco, activeTabId, activeCode));
    shownTab.current = activeTabId;
    mounted.current = { editor, monaco };
    releaseClosedTabs();
    text.attach(editor);
    defineEditorThemes(monaco);
    monaco.editor.setTheme(editorThemeOf(useAppStore.getState().settings.theme));
    checker.checkNow(activeCode);
    // A listener of the editor's own goes away with it; a command added to the
    // editor would stay in the global command registry, holding the editor.
    editor.onKeyDown((event) => {
      if (!event.equals(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS)) return;
      event.preventDefault();
      void useAppStore.getState().saveActiveTab();
    });
  };

  return (
    <div data-testid="code-editor" className="h-full bg-(--bg-base)">
      <Editor
        height="100%"
        defaultLanguage="cpp"
        language="cpp"
        defaultPath={tabModelPath(tabId)}
        defaultValue={code}
        keepCurrentModel
        saveViewState={false}
        theme={editorThemeOf(theme)}
        options={options}
        beforeMount={defineEditorThemes}
        onMount={onMount}
        onChange={(value) => {
          const changed = value ?? "";
          if (!text.own(changed)) return;
          useAppStore.getState().updateActiveCode(changed);
          checker.afterChange(changed);
        }}
        loading={<EditorLoading />}
      />
    </div>
  );
}

export function CodeEditor() {
  const tabId = useAppStore((s) => s.activeTabId);
  const code = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.code);
  if (code === undefined) return <EditorEmptyState />;
  return (
    <MonacoGate waiting={<EditorLoading />}>
      <MountedCodeEditor tabId={tabId} code={code} />
    </MonacoGate>
  );
}
