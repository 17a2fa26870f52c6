/*
 * Turns a parsed JSON tree into strings, numbers, lists and record structs, or into an error text
 * that says what was found and what was expected. The public functions at the end choose a
 * template for the top level: a record by key or by position, or a list of elements. From there
 * everything passes through the read_field overloads, which recurse through optionals, vectors and
 * nested records, led by the field tuples in RecordTable. Values are built in locals and handed
 * over only when complete, and the first error met ends the read.
 */
#include "arg_reader.hpp"

#include "error_texts.hpp"
#include "field_tables.hpp"

using nlohmann::json;

std::string describe_found(const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return found_bool(value.get<bool>());
    case json::value_t::number_unsigned: return found_integer(value.get<std::uint64_t>(), false);
    case json::value_t::number_integer: {
        auto n = value.get<std::int64_t>();
        // The parser stores "-0" as a signed zero integer; "0" is unsigned.
        if (n == 0)
            return found_float(-0.0);
        // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, which has no
        // positive signed counterpart: -5 becomes 5 with the negative flag set.
        return found_integer(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n), n < 0);
    }
    case json::value_t::number_float: return found_float(value.get<double>());
    case json::value_t::string: return found_string(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
    }
    // Reached only by a discarded value, which has no wording of its own.
    return "null";
}

std::string invalid_type(const json& found, std::string_view expected) { return invalid_type_text(describe_found(found), expected); }

namespace {

// Takes both integer kinds of the JSON library, since a tree built in code may hold a positive
// number as signed. An integer out of range is an invalid value, anything that is no integer an
// invalid type: with a `max` of 4294967295, 4294967296 gives the first error and 5.0 the second.
Result<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > max)
            return fail(invalid_value_text(found_integer(n, false), expected));
        return n;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n > 0 && static_cast<std::uint64_t>(n) <= max)
            return static_cast<std::uint64_t>(n);
        if (n > 0)
            return fail(invalid_value_text(found_integer(static_cast<std::uint64_t>(n), false), expected));
        if (n < 0)
            return fail(invalid_value_text(describe_found(value), expected));
    }
    // A signed zero ends here too, as neither sign test above takes it, and is reported with the
    // floating point wording of describe_found().
    return fail(invalid_type(value, expected));
}

// Declared ahead because these templates and the read_field overloads call each other: a record
// may hold a list of records.
template <class Record>
Result<Record> read_record(const json& value);

template <class T>
Result<std::vector<T>> read_list(const json& value);

// All read_field overloads keep one contract: `out` is assigned only when the value fits and is
// left untouched on an error.
Result<void> read_field(const json& v, std::string& out)
{
    if (!v.is_string())
        return fail(invalid_type(v, k_expect_string));
    out = v.get_ref<const std::string&>();
    return {};
}

Result<void> read_field(const json& v, bool& out)
{
    if (!v.is_boolean())
        return fail(invalid_type(v, k_expect_bool));
    out = v.get<bool>();
    return {};
}

Result<void> read_field(const json& v, std::uint64_t& out)
{
    auto n = read_unsigned(v, UINT64_MAX, k_expect_u64);
    if (!n)
        return fail(n.error());
    out = *n;
    return {};
}

Result<void> read_field(const json& v, std::uint32_t& out)
{
    auto n = read_unsigned(v, UINT32_MAX, k_expect_u32);
    if (!n)
        return fail(n.error());
    // Lossless, since read_unsigned has refused everything above UINT32_MAX.
    out = static_cast<std::uint32_t>(*n);
    return {};
}

// A string that is no valid time fails with the bare text of parse_rfc3339, without the found and
// expected wording used for a wrong type.
Result<void> read_field(const json& v, DateTime& out)
{
    if (!v.is_string())
        return fail(invalid_type(v, k_expect_date_time));
    auto instant = parse_rfc3339(v.get_ref<const std::string&>());
    if (!instant)
        return fail(instant.error());
    out = *instant;
    return {};
}

// A null empties the optional and counts as a field that was given. An absent key does not come
// through here; check_missing deals with it.
template <class T>
Result<void> read_field(const json& v, std::optional<T>& out)
{
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto r = read_field(v, inner); !r)
        return r;
    out = std::move(inner);
    return {};
}

// A bad element discards the good ones before it, because read_list hands over its vector only
// when it is whole.
template <class T>
Result<void> read_field(const json& v, std::vector<T>& out)
{
    auto list = read_list<T>(v);
    if (!list)
        return fail(list.error());
    out = std::move(*list);
    return {};
}

// The constraint limits this otherwise open template to types that RecordTable describes.
template <class Record>
    requires requires { RecordTable<Record>::description; }
Result<void> read_field(const json& v, Record& out)
{
    auto record = read_record<Record>(v);
    if (!record)
        return fail(record.error());
    out = std::move(*record);
    return {};
}

// Reads field `index` of `record` from `v`; the index is known only at run time.
template <class Record>
Result<void> read_field_at(std::size_t index, const json& v, Record& record)
{
    // The fold steps through all fields of the table but reads only the one at `index`: for index
    // 2 the first two are passed over. An index past the table would read nothing and still report
    // success, so callers must keep it below field_count.
    Result<void> result;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
            ((i++ == index ? (void)(result = read_field(v, record.*(field.member))) : (void)0), ...);
        },
        RecordTable<Record>::fields);
    return result;
}

// Reports the first field in table order that is neither seen nor optional. The counter advances
// outside the conditional, so seen[i] stays in step with the field whichever branch was taken.
template <class Record>
Result<void> check_missing(const bool* seen)
{
    Result<void> result;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
            ((result && !seen[i] && !is_optional_field<typename std::remove_cvref_t<decltype(field)>::type>
                  ? (void)(result = fail(missing_field_text(field.key)))
                  : (void)0,
              ++i),
             ...);
        },
        RecordTable<Record>::fields);
    return result;
}

// Reads by key. Missing fields are checked only after the loop, so an error in a field that is
// present is reported before a missing one. The JSON library keeps object keys sorted, so of two
// bad fields the one first in key order is reported, not the one first in the input.
template <class Record>
Result<Record> read_object(const json& value)
{
    Record record{};
    bool seen[field_count<Record>] = {};
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        auto index = match_field<Record>(key);
        // An unknown key is skipped with its value unread, so extra members do no harm.
        if (!index)
            continue;
        // The object holds a key only once, so this fires when two different keys match the same
        // field.
        if (seen[*index])
            return fail(duplicate_field_text(key));
        if (auto r = read_field_at(*index, member, record); !r)
            return fail(r.error());
        seen[*index] = true;
    }
    if (auto r = check_missing<Record>(seen); !r)
        return fail(r.error());
    return record;
}

// Reads by position: element i goes to field i of the table. Optional fields need an element as
// well, with null for an empty one. Given two elements for three fields, both are read first and
// the length error comes at i = 2, so a bad element is reported before the short length.
template <class Record>
Result<Record> read_array(const json& value)
{
    const auto& elements = value.get_ref<const json::array_t&>();
    constexpr std::size_t count = field_count<Record>;
    Record record{};
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= elements.size())
            return fail(invalid_length_text(elements.size(), RecordTable<Record>::positional));
        if (auto r = read_field_at(i, elements[i], record); !r)
            return fail(r.error());
    }
    // Surplus elements are an error, unlike unknown keys in an object.
    if (elements.size() > count)
        return fail(invalid_length_text(elements.size(), k_expect_fewer));
    return record;
}

template <class Record>
Result<Record> read_record(const json& value)
{
    if (value.is_object())
        return read_object<Record>(value);
    if (value.is_array())
        return read_array<Record>(value);
    return fail(invalid_type(value, RecordTable<Record>::description));
}

// The error of a bad element is passed on without its index. An empty array gives an empty list,
// while null is refused.
template <class T>
Result<std::vector<T>> read_list(const json& value)
{
    if (!value.is_array())
        return fail(invalid_type(value, k_expect_sequence));
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        if (auto r = read_field(element, item); !r)
            return fail(r.error());
        list.push_back(std::move(item));
    }
    return list;
}

// Restricts the top level only: nested records go through read_record and may still be written as
// an object or an array.
template <class Record>
Result<Record> read_object_checked(const json& value)
{
    if (!value.is_object())
        return fail(invalid_type(value, RecordTable<Record>::description));
    return read_object<Record>(value);
}

template <class Record>
Result<Record> read_array_checked(const json& value)
{
    if (!value.is_array())
        return fail(invalid_type(value, RecordTable<Record>::description));
    return read_array<Record>(value);
}

} // namespace

Result<std::string> read_string(const json& value)
{
    std::string out;
    if (auto r = read_field(value, out); !r)
        return fail(r.error());
    return out;
}

Result<std::vector<std::string>> read_string_list(const json& value) { return read_list<std::string>(value); }
// With this bound no unsigned value is too large; what fails is a negative number, a signed zero
// or a value that is no integer.
Result<std::uint64_t> read_u64(const json& value) { return read_unsigned(value, UINT64_MAX, k_expect_u64); }

Result<std::uint32_t> read_u32(const json& value)
{
    auto n = read_unsigned(value, UINT32_MAX, k_expect_u32);
    if (!n)
        return fail(n.error());
    return static_cast<std::uint32_t>(*n);
}

Result<bool> read_bool(const json& value)
{
    bool out = false;
    if (auto r = read_field(value, out); !r)
        return fail(r.error());
    return out;
}

// The wrappers from here on add no checks of their own. They instantiate the templates in this
// source, so the header needs no field tables.
Result<AppSettings> parse_app_settings_value(const json& value) { return read_record<AppSettings>(value); }
Result<AppSettings> parse_app_settings_object(const json& value) { return read_object_checked<AppSettings>(value); }
Result<AppSettings> parse_app_settings_array(const json& value) { return read_array_checked<AppSettings>(value); }

Result<SolveRecord> parse_solve_record_value(const json& value) { return read_record<SolveRecord>(value); }
Result<SolveRecord> parse_solve_record_object(const json& value) { return read_object_checked<SolveRecord>(value); }
Result<SolveRecord> parse_solve_record_array(const json& value) { return read_array_checked<SolveRecord>(value); }

Result<Problem> parse_problem_value(const json& value) { return read_record<Problem>(value); }
Result<Problem> parse_problem_object(const json& value) { return read_object_checked<Problem>(value); }
Result<Problem> parse_problem_array(const json& value) { return read_array_checked<Problem>(value); }

Result<TrainingSession> parse_training_session_value(const json& value) { return read_record<TrainingSession>(value); }
Result<TrainingSession> parse_training_session_object(const json& value) { return read_object_checked<TrainingSession>(value); }
Result<TrainingSession> parse_training_session_array(const json& value) { return read_array_checked<TrainingSession>(value); }

Result<Sample> parse_sample_value(const json& value) { return read_record<Sample>(value); }
Result<Sample> parse_sample_object(const json& value) { return read_object_checked<Sample>(value); }
Result<Sample> parse_sample_array(const json& value) { return read_array_checked<Sample>(value); }

// Single inputs have only the two strict readers; parse_test_case_input_value below reads a list
// of them.
Result<TestCaseInput> parse_test_case_input_object(const json& value) { return read_object_checked<TestCaseInput>(value); }
Result<TestCaseInput> parse_test_case_input_array(const json& value) { return read_array_checked<TestCaseInput>(value); }

Result<ChatMessage> chat_message_from_json(const json& value) { return read_record<ChatMessage>(value); }
Result<ChatMessage> chat_message_from_json_object(const json& value) { return read_object_checked<ChatMessage>(value); }
Result<ChatMessage> chat_message_from_json_array(const json& value) { return read_array_checked<ChatMessage>(value); }

json chat_message_to_json(const ChatMessage& message)
{
    // json::object takes the inner braces as key and value pairs, so the result is an object and
    // not an array of arrays.
    return json::object({{"role", message.role}, {"content", message.content}});
}

// List elements go through read_record, so one list may mix objects and positional arrays.
Result<std::vector<Problem>> parse_problem_list_value(const json& value) { return read_list<Problem>(value); }
Result<std::vector<TrainingSession>> parse_training_session_list_value(const json& value) { return read_list<TrainingSession>(value); }
Result<std::vector<TestCaseInput>> parse_test_case_input_value(const json& value) { return read_list<TestCaseInput>(value); }
Result<std::vector<ChatMessage>> parse_chat_message_list_value(const json& value) { return read_list<ChatMessage>(value); }
