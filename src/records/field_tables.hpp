/*
 * Maps each record type at compile time to its keys and members, so that generic code can handle a
 * record without naming its fields. RecordTable holds a tuple of Field entries; field_count,
 * field_keys and match_field are derived from that tuple, and the index match_field returns is
 * also the entry's place in the tuple. A reader turns a key into an index, the index into a
 * member, and the member's type into the right parsing routine. The order of entries is therefore
 * part of the data format wherever a record is written as a list.
 */
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>

#include "records.hpp"

// Field-name tables and descriptions. One table per record: its name, the
// description that errors name where a whole record was expected, the
// expectation of its positional form, and its fields in declaration order.
// The readers and the writers walk these tables, so the key order, the
// positional order and the written order cannot drift apart.

template <class Record, class Member>
struct Field {
    using type = Member;
    // The spelling used in the data, which may differ from the member's name. If it is changed,
    // text with the old spelling has a foreign key there, and a required field is then reported as
    // missing.
    std::string_view key;
    // Names the field without needing an object. `record.*member` gives a reference of the exact
    // member type, and overload resolution uses that type to choose how the value is read.
    Member Record::*member;
};

// The primary template is declared but not defined, so using a type without a table as a record
// stops the build instead of silently giving an empty field list.
template <class Record>
struct RecordTable; // specialised for every record below

// Both fields are plain strings and required, so a sample without output still needs `"output":
// ""` in its object form.
template <>
struct RecordTable<Sample> {
    static constexpr std::string_view name = "Sample";
    // Goes after "expected" in an error, as in: invalid type: integer `5`, expected struct Sample.
    static constexpr std::string_view description = "struct Sample";
    // The count in this text is written by hand, not taken from `fields`. It must be changed
    // together with the tuple, or length errors name the wrong number; the same holds for the
    // tables below.
    static constexpr std::string_view positional = "struct Sample with 2 elements";
    static constexpr auto fields = std::make_tuple(
        Field<Sample, std::string>{"input", &Sample::input},
        Field<Sample, std::string>{"output", &Sample::output});
};

// Holds a nested list of another record, `samples`, which works because Sample has a table with a
// description of its own.
template <>
struct RecordTable<Problem> {
    static constexpr std::string_view name = "Problem";
    static constexpr std::string_view description = "struct Problem";
    static constexpr std::string_view positional = "struct Problem with 15 elements";
    // Indexes start at 0, so `tags` is 4 and `lastPracticed` is 14. Only `lastPracticed` is
    // optional; an object that leaves out `hint` or `isFavorite` fails, even though an empty or
    // false value would be accepted.
    static constexpr auto fields = std::make_tuple(
        Field<Problem, std::string>{"id", &Problem::id},
        Field<Problem, std::string>{"title", &Problem::title},
        Field<Problem, std::string>{"oj", &Problem::oj},
        Field<Problem, std::string>{"difficulty", &Problem::difficulty},
        Field<Problem, std::vector<std::string>>{"tags", &Problem::tags},
        Field<Problem, std::uint64_t>{"timeLimitMs", &Problem::timeLimitMs},
        Field<Problem, std::uint64_t>{"memoryLimitKb", &Problem::memoryLimitKb},
        Field<Problem, std::string>{"descriptionMd", &Problem::descriptionMd},
        Field<Problem, std::string>{"inputFormat", &Problem::inputFormat},
        Field<Problem, std::string>{"outputFormat", &Problem::outputFormat},
        Field<Problem, std::vector<Sample>>{"samples", &Problem::samples},
        Field<Problem, std::string>{"hint", &Problem::hint},
        Field<Problem, std::string>{"sourceUrl", &Problem::sourceUrl},
        Field<Problem, bool>{"isFavorite", &Problem::isFavorite},
        Field<Problem, std::optional<DateTime>>{"lastPracticed", &Problem::lastPracticed});
};

// No field here is optional, so an object needs all nine keys. `solvedAt` is a DateTime and not a
// string: its text must parse as a date and time, and the offset it was written with is not kept.
template <>
struct RecordTable<SolveRecord> {
    static constexpr std::string_view name = "SolveRecord";
    static constexpr std::string_view description = "struct SolveRecord";
    static constexpr std::string_view positional = "struct SolveRecord with 9 elements";
    static constexpr auto fields = std::make_tuple(
        Field<SolveRecord, std::string>{"id", &SolveRecord::id},
        Field<SolveRecord, std::string>{"problemId", &SolveRecord::problemId},
        Field<SolveRecord, std::string>{"oj", &SolveRecord::oj},
        Field<SolveRecord, std::string>{"title", &SolveRecord::title},
        Field<SolveRecord, std::string>{"difficulty", &SolveRecord::difficulty},
        Field<SolveRecord, DateTime>{"solvedAt", &SolveRecord::solvedAt},
        Field<SolveRecord, std::uint64_t>{"timeMs", &SolveRecord::timeMs},
        Field<SolveRecord, std::uint64_t>{"memoryKb", &SolveRecord::memoryKb},
        Field<SolveRecord, std::string>{"verdict", &SolveRecord::verdict});
};

// `date` is a plain string, unlike the DateTime fields of the tables above, so reading accepts any
// text in it and code that uses it can't count on a format.
template <>
struct RecordTable<TrainingSession> {
    static constexpr std::string_view name = "TrainingSession";
    static constexpr std::string_view description = "struct TrainingSession";
    static constexpr std::string_view positional = "struct TrainingSession with 5 elements";
    static constexpr auto fields = std::make_tuple(
        Field<TrainingSession, std::string>{"id", &TrainingSession::id},
        Field<TrainingSession, std::string>{"title", &TrainingSession::title},
        Field<TrainingSession, std::string>{"date", &TrainingSession::date},
        Field<TrainingSession, std::vector<std::string>>{"problemIds", &TrainingSession::problemIds},
        Field<TrainingSession, bool>{"completed", &TrainingSession::completed});
};

// `isFirstRun` is the only optional field, which keeps "not stated" apart from false. The other
// thirteen are required, so adding a further field that is not optional makes settings text saved
// before the change fail with a missing-field error.
template <>
struct RecordTable<AppSettings> {
    static constexpr std::string_view name = "AppSettings";
    static constexpr std::string_view description = "struct AppSettings";
    static constexpr std::string_view positional = "struct AppSettings with 14 elements";
    // `dailyGoal` and `fontSize` are 32-bit: 4294967295 is the largest number they take, and
    // 4294967296 is reported as an invalid value, not cut down.
    static constexpr auto fields = std::make_tuple(
        Field<AppSettings, std::optional<bool>>{"isFirstRun", &AppSettings::isFirstRun},
        Field<AppSettings, std::string>{"theme", &AppSettings::theme},
        Field<AppSettings, std::string>{"compilerPath", &AppSettings::compilerPath},
        Field<AppSettings, std::vector<std::string>>{"compilerFlags", &AppSettings::compilerFlags},
        Field<AppSettings, bool>{"enableCodeTemplate", &AppSettings::enableCodeTemplate},
        Field<AppSettings, std::string>{"codeTemplate", &AppSettings::codeTemplate},
        Field<AppSettings, std::string>{"aiBaseUrl", &AppSettings::aiBaseUrl},
        Field<AppSettings, std::string>{"aiApiKey", &AppSettings::aiApiKey},
        Field<AppSettings, std::string>{"aiModel", &AppSettings::aiModel},
        Field<AppSettings, bool>{"preferTerminalRun", &AppSettings::preferTerminalRun},
        Field<AppSettings, std::uint32_t>{"dailyGoal", &AppSettings::dailyGoal},
        Field<AppSettings, bool>{"autoSave", &AppSettings::autoSave},
        Field<AppSettings, std::uint32_t>{"fontSize", &AppSettings::fontSize},
        Field<AppSettings, std::string>{"fontFamily", &AppSettings::fontFamily});
};

// `id` is a number here, while the ids of Problem, SolveRecord and TrainingSession are strings; a
// quoted id gives an invalid-type error when read through this table.
template <>
struct RecordTable<TestCaseInput> {
    static constexpr std::string_view name = "TestCaseInput";
    static constexpr std::string_view description = "struct TestCaseInput";
    static constexpr std::string_view positional = "struct TestCaseInput with 3 elements";
    static constexpr auto fields = std::make_tuple(
        Field<TestCaseInput, std::uint64_t>{"id", &TestCaseInput::id},
        Field<TestCaseInput, std::string>{"input", &TestCaseInput::input},
        Field<TestCaseInput, std::string>{"expectedOutput", &TestCaseInput::expectedOutput});
};

// `role` is an ordinary string, so the table puts no limit on which roles a message may carry.
template <>
struct RecordTable<ChatMessage> {
    static constexpr std::string_view name = "ChatMessage";
    static constexpr std::string_view description = "struct ChatMessage";
    static constexpr std::string_view positional = "struct ChatMessage with 2 elements";
    static constexpr auto fields = std::make_tuple(
        Field<ChatMessage, std::string>{"role", &ChatMessage::role},
        Field<ChatMessage, std::string>{"content", &ChatMessage::content});
};

// Results: written only, so they carry no descriptions.

template <>
struct RecordTable<TestCaseResult> {
    // Without a `description` this type does not meet the constraint on the record overload of
    // read_value, so trying to read one fails at compile time.
    static constexpr auto fields = std::make_tuple(
        Field<TestCaseResult, std::uint64_t>{"id", &TestCaseResult::id},
        Field<TestCaseResult, std::string>{"input", &TestCaseResult::input},
        Field<TestCaseResult, std::string>{"expectedOutput", &TestCaseResult::expectedOutput},
        Field<TestCaseResult, std::string>{"actualOutput", &TestCaseResult::actualOutput},
        Field<TestCaseResult, std::string>{"verdict", &TestCaseResult::verdict},
        Field<TestCaseResult, std::uint64_t>{"timeMs", &TestCaseResult::timeMs},
        Field<TestCaseResult, std::uint64_t>{"memoryKb", &TestCaseResult::memoryKb},
        Field<TestCaseResult, std::optional<std::string>>{"errorMessage", &TestCaseResult::errorMessage});
};

// `testcases` nests TestCaseResult, whose own table fixes the keys inside the list.
template <>
struct RecordTable<RunResult> {
    static constexpr auto fields = std::make_tuple(
        Field<RunResult, bool>{"success", &RunResult::success},
        Field<RunResult, bool>{"isCompilationError", &RunResult::isCompilationError},
        Field<RunResult, std::string>{"compilerOutput", &RunResult::compilerOutput},
        Field<RunResult, std::vector<TestCaseResult>>{"testcases", &RunResult::testcases},
        Field<RunResult, std::string>{"overallVerdict", &RunResult::overallVerdict},
        Field<RunResult, std::uint64_t>{"totalTimeMs", &RunResult::totalTimeMs},
        Field<RunResult, std::uint64_t>{"maxMemoryKb", &RunResult::maxMemoryKb});
};

// `errorMsg` is optional, so a round with no message can be told from one whose message is an
// empty string.
template <>
struct RecordTable<StressRound> {
    static constexpr auto fields = std::make_tuple(
        Field<StressRound, std::uint64_t>{"round", &StressRound::round},
        Field<StressRound, bool>{"passed", &StressRound::passed},
        Field<StressRound, std::string>{"input", &StressRound::input},
        Field<StressRound, std::string>{"solOutput", &StressRound::solOutput},
        Field<StressRound, std::string>{"bruteOutput", &StressRound::bruteOutput},
        Field<StressRound, std::optional<std::string>>{"errorMsg", &StressRound::errorMsg});
};

// `failedRound` is a whole optional record and not a flag or an index, so the input and both
// outputs of that round travel with the result.
template <>
struct RecordTable<StressResult> {
    static constexpr auto fields = std::make_tuple(
        Field<StressResult, std::uint64_t>{"totalRounds", &StressResult::totalRounds},
        Field<StressResult, std::uint64_t>{"passedRounds", &StressResult::passedRounds},
        Field<StressResult, bool>{"success", &StressResult::success},
        Field<StressResult, bool>{"isCompilationError", &StressResult::isCompilationError},
        Field<StressResult, std::string>{"compilerOutput", &StressResult::compilerOutput},
        Field<StressResult, std::optional<StressRound>>{"failedRound", &StressResult::failedRound});
};

// The members carry a `_text` suffix because `stdout` and `stderr` are macros in the C standard
// library headers; the keys are string literals and keep the plain names. `exitCode` is the one
// signed number among these tables.
template <>
struct RecordTable<TerminalCommandResult> {
    static constexpr auto fields = std::make_tuple(
        Field<TerminalCommandResult, std::int32_t>{"exitCode", &TerminalCommandResult::exitCode},
        Field<TerminalCommandResult, std::string>{"stdout", &TerminalCommandResult::stdout_text},
        Field<TerminalCommandResult, std::string>{"stderr", &TerminalCommandResult::stderr_text},
        Field<TerminalCommandResult, std::uint64_t>{"durationMs", &TerminalCommandResult::durationMs});
};

template <>
struct RecordTable<Diagnostic> {
    static constexpr auto fields = std::make_tuple(
        Field<Diagnostic, std::uint32_t>{"line", &Diagnostic::line},
        Field<Diagnostic, std::uint32_t>{"column", &Diagnostic::column},
        Field<Diagnostic, std::string>{"message", &Diagnostic::message},
        Field<Diagnostic, std::string>{"severity", &Diagnostic::severity});
};

// Both optional members can be empty independently, as the table states no link between a path and
// a version.
template <>
struct RecordTable<ToolchainInfo> {
    static constexpr auto fields = std::make_tuple(
        Field<ToolchainInfo, std::string>{"variant", &ToolchainInfo::variant},
        Field<ToolchainInfo, std::optional<std::string>>{"gppPath", &ToolchainInfo::gppPath},
        Field<ToolchainInfo, std::optional<std::string>>{"version", &ToolchainInfo::version});
};

// An empty `total` is distinct from a total of 0, so code that computes a share must handle both
// before dividing.
template <>
struct RecordTable<ToolchainProgress> {
    static constexpr auto fields = std::make_tuple(
        Field<ToolchainProgress, std::string>{"phase", &ToolchainProgress::phase},
        Field<ToolchainProgress, std::uint64_t>{"downloaded", &ToolchainProgress::downloaded},
        Field<ToolchainProgress, std::optional<std::uint64_t>>{"total", &ToolchainProgress::total});
};

// Counted from the tuple, so arrays sized by it grow when a field is added; the `positional` texts
// do not.
template <class Record>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(RecordTable<Record>::fields)>;

// The record's keys in declaration order.
template <class Record>
constexpr std::array<std::string_view, field_count<Record>> field_keys()
{
    // std::apply spreads the tuple into a parameter pack, which turns entries of different types
    // into one array of keys. Pack order is tuple order, so keys[i] belongs to the tuple's entry
    // i.
    return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
                      RecordTable<Record>::fields);
}

// A key's position in declaration order, or nothing when the key is not the
// record's. Byte for byte, so a key differing only in case is not the record's.
template <class Record>
constexpr std::optional<std::size_t> match_field(std::string_view key)
{
    // Built at compile time, so a lookup costs only the comparisons.
    constexpr auto keys = field_keys<Record>();
    // A linear search is enough for tables of at most fifteen keys. It returns the first match, so
    // a key entered twice in a table would leave the later entry unreachable by name.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() == key.size() && keys[i] == key)
            return i;
    }
    // An unknown key is an ordinary outcome here, not an error; the file reader answers it by
    // skipping the value.
    return std::nullopt;
}

// These give the lookup a plain function name for one record type. For example,
// match_problem_field("title") gives 1, while "Title" gives nothing.
inline std::optional<std::size_t> match_problem_field(std::string_view key) { return match_field<Problem>(key); }
inline std::optional<std::size_t> match_solve_record_field(std::string_view key) { return match_field<SolveRecord>(key); }
inline std::optional<std::size_t> match_training_session_field(std::string_view key) { return match_field<TrainingSession>(key); }
inline std::optional<std::size_t> match_app_settings_field(std::string_view key) { return match_field<AppSettings>(key); }

inline constexpr std::string_view describe_test_case_input_type() { return RecordTable<TestCaseInput>::description; }

// Optional fields may be absent on read; every other field is required.
template <class T>
inline constexpr bool is_optional_field = false;
// Chosen by the declared member type alone. Changing a member to std::optional, here and in its
// record, is thus what makes its key omissible. The positional form does not consult this flag and
// still needs an element in that place.
template <class T>
inline constexpr bool is_optional_field<std::optional<T>> = true;
