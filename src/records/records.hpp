/*
 * Plain value types for stored data and command results, with no checks of their own. They own
 * their strings and lists, and links between records are plain id strings that nothing here keeps
 * in step. Equality is memberwise: a new field joins it without further work, lists compare in
 * order, and an absent optional differs from one holding zero, false or empty text.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "date_time.hpp"

// Stored records: fields in declaration order, which is also the JSON key order
// and the order of the positional (array) form.

struct Sample {
    std::string input;
    std::string output;
    friend bool operator==(const Sample&, const Sample&) = default;
};

struct Problem {
    std::string id;
    std::string title;
    std::string oj;
    std::string difficulty;
    std::vector<std::string> tags;
    std::uint64_t timeLimitMs = 0;
    std::uint64_t memoryLimitKb = 0;
    std::string descriptionMd;
    std::string inputFormat;
    std::string outputFormat;
    std::vector<Sample> samples;
    std::string hint;
    std::string sourceUrl;
    // Also flipped straight in the stored text by the functions in problem_list_text.hpp, without
    // a Problem being built, so a change to how this field is written concerns them too.
    bool isFavorite = false;
    std::optional<DateTime> lastPracticed;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// Has its own oj, title and difficulty beside problemId, so a later change to the Problem does not
// reach a SolveRecord that already exists.
struct SolveRecord {
    std::string id;
    std::string problemId;
    std::string oj;
    std::string title;
    std::string difficulty;
    DateTime solvedAt;
    std::uint64_t timeMs = 0;
    std::uint64_t memoryKb = 0;
    std::string verdict;
    friend bool operator==(const SolveRecord&, const SolveRecord&) = default;
};

struct TrainingSession {
    std::string id;
    std::string title;
    // Text, not a DateTime, so two spellings of one day compare unequal.
    std::string date;
    std::vector<std::string> problemIds;
    bool completed = false;
    friend bool operator==(const TrainingSession&, const TrainingSession&) = default;
};

// The initialisers are blanks, not presets: a default-built object has font size 0 and an empty
// theme.
struct AppSettings {
    // Three states: absent, false and true. Testing the optional itself asks only whether a value
    // is present, so a stored false would pass.
    std::optional<bool> isFirstRun;
    std::string theme;
    std::string compilerPath;
    std::vector<std::string> compilerFlags;
    bool enableCodeTemplate = false;
    std::string codeTemplate;
    std::string aiBaseUrl;
    std::string aiApiKey;
    std::string aiModel;
    bool preferTerminalRun = false;
    std::uint32_t dailyGoal = 0;
    bool autoSave = false;
    std::uint32_t fontSize = 0;
    std::string fontFamily;
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Command arguments and results (compact JSON only).

struct TestCaseInput {
    std::uint64_t id = 0;
    std::string input;
    std::string expectedOutput;
    friend bool operator==(const TestCaseInput&, const TestCaseInput&) = default;
};

// Repeats the id, input and expectedOutput of a TestCaseInput, so a result can be read without the
// inputs at hand.
struct TestCaseResult {
    std::uint64_t id = 0;
    std::string input;
    std::string expectedOutput;
    std::string actualOutput;
    std::string verdict;
    std::uint64_t timeMs = 0;
    std::uint64_t memoryKb = 0;
    std::optional<std::string> errorMessage;
    friend bool operator==(const TestCaseResult&, const TestCaseResult&) = default;
};

struct RunResult {
    bool success = false;
    bool isCompilationError = false;
    std::string compilerOutput;
    std::vector<TestCaseResult> testcases;
    std::string overallVerdict;
    std::uint64_t totalTimeMs = 0;
    std::uint64_t maxMemoryKb = 0;
    friend bool operator==(const RunResult&, const RunResult&) = default;
};

struct StressRound {
    std::uint64_t round = 0;
    bool passed = false;
    std::string input;
    std::string solOutput;
    std::string bruteOutput;
    std::optional<std::string> errorMsg;
    friend bool operator==(const StressRound&, const StressRound&) = default;
};

struct StressResult {
    std::uint64_t totalRounds = 0;
    std::uint64_t passedRounds = 0;
    bool success = false;
    bool isCompilationError = false;
    std::string compilerOutput;
    // Held in place, so StressRound must be complete above. There is room for one round; the
    // others show only in the counts.
    std::optional<StressRound> failedRound;
    friend bool operator==(const StressResult&, const StressResult&) = default;
};

struct TerminalCommandResult {
    std::int32_t exitCode = 0;
    std::string stdout_text; // JSON key "stdout" (stdout is a macro in <cstdio>)
    std::string stderr_text; // JSON key "stderr"
    std::uint64_t durationMs = 0;
    friend bool operator==(const TerminalCommandResult&, const TerminalCommandResult&) = default;
};

struct Diagnostic {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::string message;
    std::string severity;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct ToolchainInfo {
    std::string variant; // "bundled", "appdata", "system" or "none"
    std::optional<std::string> gppPath;
    std::optional<std::string> version;
    friend bool operator==(const ToolchainInfo&, const ToolchainInfo&) = default;
};

struct ToolchainProgress {
    std::string phase; // "download", "verify" or "extract"
    std::uint64_t downloaded = 0;
    // Check for both absent and 0 before working out a share: neither gives a number to divide by.
    std::optional<std::uint64_t> total;
    friend bool operator==(const ToolchainProgress&, const ToolchainProgress&) = default;
};

struct ChatMessage {
    std::string role;
    std::string content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
