import { describe, expect, it } from "vitest";
import { defaultSettingsWithoutFirstRun } from "../shell/records";
import {
  defaultTemplate,
  finalSettings,
  initialChoices,
  installedCompilerPath,
  percentAfter,
  progressLine,
} from "./wizardFlow";

describe("install percent", () => {
  it.each([
    [{ phase: "download", downloaded: 1_000_000, total: 69_000_000 }, 1],
    [{ phase: "download", downloaded: 68_999_999, total: 69_000_000 }, 100],
    [{ phase: "download", downloaded: 500, total: 1000 }, 50],
    [{ phase: "download", downloaded: 5, total: 1000 }, 1],
    [{ phase: "download", downloaded: 4, total: 1000 }, 0],
    [{ phase: "download", downloaded: 9_000, total: 1000 }, 100],
    [{ phase: "download", downloaded: 3_000_000, total: null }, 37],
    [{ phase: "download", downloaded: 3_000_000, total: 0 }, 37],
    [{ phase: "verify", downloaded: 0, total: null }, 37],
  ])("%j after 37 %% gives %i", (progress, expected) => {
    expect(percentAfter(37, progress)).toBe(expected);
  });

  it.each([
    ["download", 0, "下载中 0%", 4, true],
    ["download", 57, "下载中 57%", 57, true],
    ["verify", 100, "校验完整性 (sha256)...", 100, false],
    ["extract", 100, "解压工具链...", 100, false],
  ] as const)("phase %s at %i shows %j with a %i %% bar", (phase, percent, text, bar, downloading) => {
    expect(progressLine(phase, percent)).toStrictEqual({ text, barPercent: bar, downloading });
  });
});

describe("wizard choices", () => {
  it("starts from the settings, with the default template for an empty one and never terminal run", () => {
    const settings = { ...defaultSettingsWithoutFirstRun(), theme: "", preferTerminalRun: true, aiApiKey: "sk-1" };
    expect(initialChoices(settings)).toStrictEqual({
      theme: "OneDarkPro",
      enableCodeTemplate: false,
      codeTemplate: defaultTemplate,
      aiApiKey: "sk-1",
      preferTerminalRun: false,
    });
    expect(defaultTemplate.split("\n")).toHaveLength(7);
    expect(defaultTemplate.endsWith("}")).toBe(true);
  });

  it("keeps a saved template and ends first-run mode in the final record", () => {
    const settings = { ...defaultSettingsWithoutFirstRun(), theme: "GitHubLight", codeTemplate: "x", enableCodeTemplate: true };
    expect(finalSettings(initialChoices(settings))).toStrictEqual({
      theme: "GitHubLight",
      enableCodeTemplate: true,
      codeTemplate: "x",
      aiApiKey: "",
      preferTerminalRun: false,
      isFirstRun: false,
    });
  });

  it.each([
    [{ variant: "appdata", gppPath: "/h/.vizidiz/mingw64/bin/g++.exe", version: null }, "/h/.vizidiz/mingw64/bin/g++.exe"],
    [{ variant: "bundled", gppPath: "/app/mingw64/bin/g++.exe", version: "g++ 13" }, "/app/mingw64/bin/g++.exe"],
    [{ variant: "system", gppPath: "g++", version: "g++ 12" }, null],
    [{ variant: "appdata", gppPath: null, version: null }, null],
  ])("an install reply %j saves %j", (info, expected) => {
    expect(installedCompilerPath(info)).toBe(expected);
  });
});
