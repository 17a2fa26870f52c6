import { act } from "react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../shell/useAppStore";
import type { AppSettings, ToolchainInfo, ToolchainProgress } from "../shell/records";
import { mountView } from "../editor/testMount";
import { SetupWizard } from "./SetupWizard";
import { defaultTemplate } from "./wizardFlow";

MotionGlobalConfig.skipAnimations = true;

const initial = useAppStore.getState();
let view: ReturnType<typeof mountView>;
let saved: Partial<AppSettings>[];
let saveFails: boolean;
let emit: (progress: ToolchainProgress) => void;
let unsubscribed: number;

// A deferred reply the test settles when it wants to.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

function mountWizard(api: { detectToolchain: () => Promise<ToolchainInfo>; installToolchain: () => Promise<ToolchainInfo> }) {
  const subscribe = async (callback: (progress: ToolchainProgress) => void) => {
    emit = (progress) => act(() => callback(progress));
    return () => void unsubscribed++;
  };
  view = mountView(<SetupWizard api={api} subscribe={subscribe} />);
}

const text = () => view.host.textContent ?? "";
const title = () => view.host.querySelector("h2")?.textContent;
const testId = (id: string) => view.one(id);

async function next() {
  view.click(testId("wizard-next")!);
  await settle();
  await settle();
}

beforeEach(() => {
  useAppStore.setState(initial, true);
  saved = [];
  saveFails = false;
  unsubscribed = 0;
  useAppStore.setState({
    updateSettings: async (changes) => {
      saved.push(changes);
      useAppStore.setState((s) => ({ settings: { ...s.settings, ...changes } }));
      if (saveFails) throw "Failed to write settings.json: disk full";
    },
  });
});
afterEach(() => view.unmount());

describe("setup wizard", () => {
  it("walks the six steps in order, detects once on step 1 and saves everything at the end", async () => {
    const detect = vi.fn(async (): Promise<ToolchainInfo> => ({ variant: "system", gppPath: "g++", version: "g++ (Debian 12.2.0) 12.2.0" }));
    mountWizard({ detectToolchain: detect, installToolchain: vi.fn() });
    await settle();
    expect(title()).toBe("欢迎来到 Veltrin IDE");
    expect(text()).toContain("内置极速评测");
    expect(detect).not.toHaveBeenCalled();

    await next();
    expect(title()).toBe("配置编译环境");
    expect(testId("toolchain-ready")!.textContent).toBe("编译环境已就绪g++ (Debian 12.2.0) 12.2.0g++");
    expect(detect).toHaveBeenCalledTimes(1);

    await next();
    expect(title()).toBe("选择主题风格");
    view.click(testId("wizard-theme-light")!);
    // The choice waits for the final save.
    expect(useAppStore.getState().settings.theme).toBe("OneDarkPro");

    await next();
    expect(title()).toBe("配置缺省源");
    expect(testId("wizard-template-text")).toBeNull();
    view.click(testId("wizard-template-toggle")!);
    expect((testId("wizard-template-text") as HTMLTextAreaElement).value).toBe(defaultTemplate);

    await next();
    expect(title()).toBe("首选运行模式");
    view.click(testId("wizard-run-terminal")!);

    await next();
    expect(title()).toBe("配置 AI 竞赛教练");
    view.type(testId("wizard-ai-key") as HTMLInputElement, "sk-test");
    expect(testId("wizard-next")!.textContent).toBe(" 开启体验");

    expect(saved).toStrictEqual([]);
    await next();
    expect(saved).toStrictEqual([
      {
        theme: "GitHubLight",
        enableCodeTemplate: true,
        codeTemplate: defaultTemplate,
        aiApiKey: "sk-test",
        preferTerminalRun: true,
        isFirstRun: false,
      },
    ]);
    expect(detect).toHaveBeenCalledTimes(1);
  });

  it("offers the install after a failed detection, shows the progress and saves the installed path", async () => {
    const install = deferred<ToolchainInfo>();
    mountWizard({
      detectToolchain: () => Promise.reject("detect refused"),
      installToolchain: () => install.promise,
    });
    await next();
    expect(testId("toolchain-missing")).not.toBeNull();
    expect(text()).toContain("未检测到可用的 G++ 工具链。可自动下载 MinGW 13.1.0（约 69 MB，国内镜像直连），安装到用户目录并自动完成配置。");

    view.click(testId("install-button")!);
    await settle();
    expect(testId("install-button")).toBeNull();
    const line = () => testId("install-progress-line")!.textContent;
    const width = () => testId("install-progress-fill")!.style.width;
    expect([line(), width()]).toStrictEqual(["下载中 0%", "4%"]);
    emit({ phase: "download", downloaded: 34_500_000, total: 69_000_000 });
    expect([line(), width()]).toStrictEqual(["下载中 50%", "50%"]);
    emit({ phase: "verify", downloaded: 0, total: null });
    expect([line(), width()]).toStrictEqual(["校验完整性 (sha256)...", "100%"]);
    emit({ phase: "extract", downloaded: 0, total: null });
    expect(line()).toBe("解压工具链...");

    install.resolve({ variant: "appdata", gppPath: "/home/u/.vizidiz/mingw64/bin/g++.exe", version: "g++ 13.1.0" });
    await settle();
    expect(saved).toStrictEqual([{ compilerPath: "/home/u/.vizidiz/mingw64/bin/g++.exe" }]);
    expect(testId("toolchain-ready")!.textContent).toContain("/home/u/.vizidiz/mingw64/bin/g++.exe");
  });

  it("shows a failed install and a failed save in the red box, and a new attempt clears it", async () => {
    let attempt = 0;
    mountWizard({
      detectToolchain: async () => ({ variant: "none", gppPath: null, version: null }),
      installToolchain: async () => {
        attempt++;
        if (attempt === 1) throw "https://mirror.test/a.7z: Couldn't connect to server";
        return { variant: "appdata", gppPath: "/d/g++.exe", version: null };
      },
    });
    await next();
    view.click(testId("install-button")!);
    await settle();
    expect(testId("toolchain-error")!.textContent).toBe("https://mirror.test/a.7z: Couldn't connect to server");
    expect(testId("install-button")).not.toBeNull();

    saveFails = true;
    emit({ phase: "download", downloaded: 10, total: 100 });
    view.click(testId("install-button")!);
    expect(testId("toolchain-error")).toBeNull();
    expect(testId("install-progress-line")!.textContent).toBe("下载中 0%");
    await settle();
    expect(testId("toolchain-error")!.textContent).toBe("Failed to write settings.json: disk full");
    expect(testId("toolchain-ready")).not.toBeNull();
  });

  it("saves the installed path even when the wizard was finished during the install", async () => {
    const install = deferred<ToolchainInfo>();
    mountWizard({
      detectToolchain: async () => ({ variant: "none", gppPath: null, version: null }),
      installToolchain: () => install.promise,
    });
    await next();
    view.click(testId("install-button")!);
    for (let i = 0; i < 5; i++) await next();
    expect(saved.map((s) => s.isFirstRun)).toStrictEqual([false]);
    view.unmount();
    view = mountView(<div />);
    expect(unsubscribed).toBe(1);
    install.resolve({ variant: "appdata", gppPath: "/d/mingw64/bin/g++.exe", version: null });
    await settle();
    expect(saved.at(-1)).toStrictEqual({ compilerPath: "/d/mingw64/bin/g++.exe" });
  });

  it("can be finished when the final save fails", async () => {
    saveFails = true;
    mountWizard({ detectToolchain: async () => ({ variant: "none", gppPath: null, version: null }), installToolchain: vi.fn() });
    for (let i = 0; i < 6; i++) await next();
    expect(saved).toHaveLength(1);
    expect(testId("wizard-next")!.hasAttribute("disabled")).toBe(false);
  });
});
