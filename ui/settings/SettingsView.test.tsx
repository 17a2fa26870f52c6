import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import type { AppSettings } from "../shell/records";
import { mountView } from "../editor/testMount";
import { SettingsView } from "./SettingsView";

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView>;
let writes: Partial<AppSettings>[];

function mountSettings(settings: Partial<AppSettings> = {}) {
  useAppStore.setState({ settings: { ...initial.settings, ...settings } });
  view = mountView(<SettingsView />);
}

beforeEach(() => {
  useAppStore.setState(initial, true);
  writes = [];
  useAppStore.setState({
    updateSettings: async (changes) => {
      writes.push(changes);
      useAppStore.setState((s) => ({ settings: { ...s.settings, ...changes } }));
    },
  });
});
afterEach(() => view.unmount());

const field = (id: string) => view.one(id) as HTMLInputElement;
const typeEach = (id: string, ...texts: string[]) => texts.forEach((t) => view.type(field(id), t));
const blur = (id: string) => act(() => field(id).dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
const stored = () => useAppStore.getState().settings;

describe("settings page", () => {
  it("writes each change of a control at once, one key per write", () => {
    mountSettings();
    view.click(view.host.querySelector('[data-theme-id="GitHubLight"]')!);
    view.click(view.one("template-toggle")!);
    typeEach("compiler-path", "/", "/u");
    typeEach("ai-base-url", "h");
    typeEach("ai-api-key", "s", "sk");
    typeEach("ai-model", "m");
    view.click(view.host.querySelector('[data-font-id="Fira Code"]')!);
    view.click(view.all("font-size-preset").find((b) => b.textContent === "18px")!);
    expect(writes).toStrictEqual([
      { theme: "GitHubLight" },
      { enableCodeTemplate: true },
      { compilerPath: "/" },
      { compilerPath: "/u" },
      { aiBaseUrl: "h" },
      { aiApiKey: "s" },
      { aiApiKey: "sk" },
      { aiModel: "m" },
      { fontFamily: "Fira Code" },
      { fontSize: 18 },
    ]);
    expect(field("font-size").value).toBe("18");
    expect(view.one("font-preview-label")!.textContent).toBe("Fira Code · 18px");
    expect(view.host.querySelector('[data-theme-id="GitHubLight"]')!.getAttribute("aria-pressed")).toBe("true");
    expect(view.one("template-editor")).not.toBeNull();
  });

  it("keeps the typed flags text while editing, stores each edit split at blanks, and shows them joined by one once left", () => {
    mountSettings({ compilerFlags: [] });
    typeEach("compiler-flags", "-O2", "-O2 ", "-O2  ", "-O2  -", "-O2  -W");
    expect(field("compiler-flags").value).toBe("-O2  -W");
    expect(writes).toStrictEqual([
      { compilerFlags: ["-O2"] },
      { compilerFlags: ["-O2"] },
      { compilerFlags: ["-O2"] },
      { compilerFlags: ["-O2", "-"] },
      { compilerFlags: ["-O2", "-W"] },
    ]);
    blur("compiler-flags");
    expect(field("compiler-flags").value).toBe("-O2 -W");
    expect(stored().compilerFlags).toStrictEqual(["-O2", "-W"]);
  });

  it("writes a typed size only when it lies in 10..36, and shows 14 after leaving a too small one", () => {
    mountSettings({ fontSize: 16 });
    typeEach("font-size", "", "8");
    expect(writes).toStrictEqual([]);
    blur("font-size");
    expect(field("font-size").value).toBe("14");
    expect(stored().fontSize).toBe(16);

    typeEach("font-size", "", "4", "40");
    blur("font-size");
    expect([field("font-size").value, writes]).toStrictEqual(["40", []]);

    typeEach("font-size", "", "1", "1a", "1a2");
    expect(field("font-size").value).toBe("12");
    expect(writes).toStrictEqual([{ fontSize: 12 }]);
  });

  it.each([
    [10, "font-size-minus", 10],
    [36, "font-size-plus", 36],
    [14, "font-size-plus", 15],
  ])("at %i the %s button writes %i", (size, button, written) => {
    mountSettings({ fontSize: size });
    view.click(view.one(button)!);
    expect(writes).toStrictEqual([{ fontSize: written }]);
    expect(field("font-size").value).toBe(String(written));
  });

  it("shows 14 and the default font for a zero size and an empty family", () => {
    mountSettings({ fontSize: 0, fontFamily: "" });
    expect(field("font-size").value).toBe("14");
    expect(view.all("font-size-preset").filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent)).toStrictEqual(["14px"]);
    expect(view.one("font-preview-label")!.textContent).toBe("Cascadia Mono · 14px");
    expect(view.one("font-preview")!.style.fontSize).toBe("14px");
    expect(view.host.querySelector('[data-font-id="Cascadia Mono"]')!.getAttribute("aria-pressed")).toBe("true");
    expect(view.host.textContent).toContain("未开启自定义缺省源。新建代码标签页默认完全为空 (0 行空白文件)。");
  });

  it("keeps a change in the page when the save fails", () => {
    useAppStore.setState({
      updateSettings: async (changes) => {
        writes.push(changes);
        throw "Failed to write settings.json: denied";
      },
    });
    mountSettings();
    typeEach("ai-model", "deepseek-chat");
    expect(field("ai-model").value).toBe("deepseek-chat");
  });

  it("keeps a key that the keyring refused in the page and in the store, and shows no text of its own", async () => {
    const refusal =
      "Cannot remove the AI key: the system keyring (Secret Service) refused to delete it (the keyring that holds the key is locked). The settings were not saved.";
    const sent: Partial<AppSettings>[] = [];
    useAppStore.setState({
      updateSettings: async (changes) => {
        sent.push(changes);
        useAppStore.setState((s) => ({ settings: { ...s.settings, ...changes } }));
        throw refusal;
      },
    });
    mountSettings({ aiApiKey: "sk-old" });
    const before = view.host.textContent;
    view.type(field("ai-api-key"), "");
    await act(async () => {});
    expect(sent).toStrictEqual([{ aiApiKey: "" }]);
    expect(field("ai-api-key").value).toBe("");
    expect(stored().aiApiKey).toBe("");
    expect(view.host.textContent).toBe(before);
  });
});
