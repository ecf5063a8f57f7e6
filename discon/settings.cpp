/*
 * Turns the settings file into a Tdisconsettings, or into one message naming the file, line and
 * key. read_settings_file loads the bytes and passes them to read_settings_text, which runs a
 * settings_reader over a local struct and copies it to the caller only on success. The reader goes
 * line by line, finds the key in the table of rules and lets assign parse and range-check the
 * value by its kind. The first error ends the reading. Checks that need the whole file, such as
 * missing keys, run after the last line.
 */
#include "settings.h"

#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

enum class kind : uint8_t {
    integer,    // any 32-bit signed integer
    stoptype,   // 1, 2 or 3
    real_any,   // any finite single
    real_nonneg,// finite, >= 0
    real_pos,   // finite, > 0
    efficiency, // finite, > 0 and <= 1
    folder,     // a path
    torque_src, // generator_model | regulation
    pitch_src,  // pitch_servo | regulation
};

// One row of the key table. An element n other than 0 is stored at regulation_in[n - 10], so
// pitch_stoptype with element 19 lands at index 9.
struct key_rule {
    const char* name;
    kind        k;
    int         element;  // regulation input element, 0 for none
};

// The position of a row is also its index in seen_, and the first missing key in this order is the
// one reported.
constexpr key_rule keys[] = {
    {"parameter_set", kind::integer, 0},
    {"parameter_folder", kind::folder, 0},
    {"pitch_kpro", kind::real_nonneg, 10},
    {"pitch_kint", kind::real_nonneg, 11},
    {"pitch_kdif", kind::real_nonneg, 12},
    {"torque_kpro", kind::real_nonneg, 13},
    {"torque_kint", kind::real_nonneg, 14},
    {"torque_kdif", kind::real_nonneg, 15},
    {"generator_stoptime", kind::real_any, 16},
    {"pitch_stopdelay", kind::real_nonneg, 17},
    {"pitch_stopvelmax", kind::real_nonneg, 18},
    {"pitch_stoptype", kind::stoptype, 19},
    {"pitch_cutin_t0", kind::real_any, 20},
    {"pitch_stopdelay2", kind::real_nonneg, 21},
    {"pitch_stopvelmax2", kind::real_nonneg, 22},
    {"pitch_velmax", kind::real_nonneg, 23},
    {"torque_demand", kind::torque_src, 0},
    {"pitch_demand", kind::pitch_src, 0},
    {"gear_ratio", kind::real_pos, 0},
    {"generator_efficiency", kind::efficiency, 0},
};
constexpr int key_count = sizeof keys / sizeof keys[0];

bool blank(char c) { return c == ' ' || c == '\t'; }

bool separator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Last name of a folder path, trailing separators ignored.
std::string folder_name(const std::string& path)
{
    // For "a/control/" e drops from 10 to 9 and b walks back to 2, which leaves "control". A path
    // of separators alone gives an empty string.
    size_t e = path.size();
    while (e > 0 && separator(path[e - 1])) --e;
    size_t b = e;
    while (b > 0 && !separator(path[b - 1])) --b;
    return path.substr(b, e - b);
}

// Whole of `s` as a single, correctly rounded; false for anything else,
// a value beyond the single range, infinities and NaN included.
bool parse_real(const std::string& s, float& out)
{
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    if (b != e && *b == '+') ++b;
    // from_chars would also take "inf" and "nan". The test of the first character turns these
    // away, and isfinite below catches "-inf".
    if (b == e || !(std::isdigit(static_cast<unsigned char>(*b)) || *b == '-' || *b == '.')) return false;
    const auto r = std::from_chars(b, e, out, std::chars_format::general);
    // r.ptr must have reached the end, so "1.5x" fails although its start is a number.
    return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

bool parse_integer(const std::string& s, int32_t& out)
{
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    // "2147483648" fails as out of range; "1.0" fails because parsing stops at the dot, before the
    // end.
    const auto r = std::from_chars(b, e, out, 10);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// Serves one text only, since seen_ and error_ are not reset between reads. It writes into out_ as
// it goes, so after a failure out_ may be partly filled.
class settings_reader {
public:
    settings_reader(const std::string& file_name, Tdisconsettings& out) : file_(file_name), out_(out) {}

    bool read(const std::string& text)
    {
        size_t pos = 0;
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // UTF-8 byte order mark
        int line_no = 0;
        while (pos < text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            ++line_no;
            if (!line(line_no, text.substr(pos, end - pos))) return false;
            // Line ends: LF, CR LF or a lone CR.
            pos = end;
            if (pos < text.size() && text[pos] == '\r') ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
        }
        // line_no is now the number of the last line, or 0 for an empty text.
        for (int i = 0; i < key_count; ++i)
            if (seen_[i] == 0)
                return fail_at_end(line_no, keys[i].name, "missing");
        // A stop of type 2 or 3 divides by its time constant.
        const int d2 = index_of("pitch_stopdelay2");
        // This waits for the end because the keys may come in any order. A pitch_stopdelay2 of 0
        // passes its own rule but fails here with stop type 2; the message points to the line of
        // the delay, not of the stop type.
        if (out_.regulation_in[19 - 10] >= 2.0f && !(out_.regulation_in[21 - 10] > 0.0f))
            return fail(seen_[d2], keys[d2].name, "must be above 0 for pitch_stoptype 2 or 3");
        return true;
    }

    const std::string& error() const { return error_; }

private:
    static int index_of(const char* name)
    {
        for (int i = 0; i < key_count; ++i)
            if (std::strcmp(keys[i].name, name) == 0) return i;
        return -1;
    }

    bool fail(int line_no, const std::string& key, const std::string& reason)
    {
        error_ = file_ + ", line " + std::to_string(line_no) + ", key " + key + ": " + reason;
        return false;
    }

    bool fail_at_end(int line_no, const std::string& key, const std::string& reason)
    {
        error_ = file_ + ", line " + std::to_string(line_no) + " (end of file), key " + key + ": " + reason;
        return false;
    }

    // Takes its own copy of the line, since the comment is cut off in place. "gear_ratio 97 #
    // note" gives the key "gear_ratio" and the value "97". A '#' inside a word stays part of it,
    // and the value runs to the last non-blank, so a folder path may contain spaces.
    bool line(int line_no, std::string s)
    {
        // A '#' at the start or after a blank begins a comment.
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == '#' && (i == 0 || blank(s[i - 1]))) {
                s.erase(i);
                break;
            }
        size_t b = 0;
        while (b < s.size() && blank(s[b])) ++b;
        size_t e = s.size();
        while (e > b && blank(s[e - 1])) --e;
        if (b == e) return true;
        size_t k = b;
        while (k < e && !blank(s[k])) ++k;
        const std::string key = s.substr(b, k - b);
        size_t v = k;
        while (v < e && blank(s[v])) ++v;
        const std::string value = s.substr(v, e - v);

        const int i = index_of(key.c_str());
        if (i < 0) {
            error_ = file_ + ", line " + std::to_string(line_no) + ", key " + key + ": unknown key";
            return false;
        }
        // Lines count from 1, so 0 can stand for a key not yet seen.
        if (seen_[i] != 0)
            return fail(line_no, key, "given twice (first on line " + std::to_string(seen_[i]) + ")");
        seen_[i] = line_no;
        if (value.empty()) return fail(line_no, key, "no value");
        return assign(line_no, keys[i], value);
    }

    bool assign(int line_no, const key_rule& rule, const std::string& value)
    {
        const std::string found = " '" + value + "'";
        switch (rule.k) {
        case kind::integer:
            if (!parse_integer(value, out_.parameter_set))
                return fail(line_no, rule.name, "expected a 32-bit integer, found" + found);
            return true;
        case kind::stoptype: {
            int32_t t = 0;
            // Parsed as an integer so that "2.0" is refused; it becomes a float only for storage
            // among the regulation inputs.
            if (!parse_integer(value, t) || t < 1 || t > 3)
                return fail(line_no, rule.name, "expected 1, 2 or 3, found" + found);
            out_.regulation_in[rule.element - 10] = static_cast<float>(t);
            return true;
        }
        case kind::folder:
            // Only the last name is compared, with case: "../control/" passes and "Control" does
            // not. The path is stored unchanged, trailing separators included.
            if (folder_name(value) != "control")
                return fail(line_no, rule.name,
                            "the controller reads its parameter file from a folder named control, found" + found);
            out_.parameter_folder = value;
            return true;
        case kind::torque_src:
            if (value == "generator_model") out_.torque_from_generator = true;
            else if (value == "regulation") out_.torque_from_generator = false;
            else return fail(line_no, rule.name, "expected generator_model or regulation, found" + found);
            return true;
        case kind::pitch_src:
            if (value == "pitch_servo") out_.pitch_from_servo = true;
            else if (value == "regulation") out_.pitch_from_servo = false;
            else return fail(line_no, rule.name, "expected pitch_servo or regulation, found" + found);
            return true;
        // The real-valued kinds leave the switch here and share the parsing below.
        default:
            break;
        }
        float x = 0;
        if (!parse_real(value, x)) {
            double wide = 0;
            // This second parse, as a double, only chooses the message. "1e39" is finite as a
            // double and so is reported as out of range, while "abc" stops at its first character
            // and is reported as no number.
            const auto r = std::from_chars(value.data(), value.data() + value.size(), wide);
            if (r.ptr == value.data() + value.size() && (r.ec == std::errc::result_out_of_range || std::isfinite(wide)))
                return fail(line_no, rule.name, "beyond the single-precision range, found" + found);
            return fail(line_no, rule.name, "expected a finite real number, found" + found);
        }
        switch (rule.k) {
        case kind::real_nonneg:
            if (!(x >= 0.0f)) return fail(line_no, rule.name, "must not be negative, found" + found);
            break;
        case kind::real_pos:
            if (!(x > 0.0f)) return fail(line_no, rule.name, "must be above 0, found" + found);
            break;
        case kind::efficiency:
            if (!(x > 0.0f && x <= 1.0f))
                return fail(line_no, rule.name, "must be above 0 and at most 1, found" + found);
            break;
        default:
            break;
        }
        // Among the real keys with element 0 only gear_ratio is tested by name, and the rest go to
        // generator_efficiency. Another such key needs its own branch here, or it would overwrite
        // the efficiency.
        if (rule.element != 0) out_.regulation_in[rule.element - 10] = x;
        else if (std::strcmp(rule.name, "gear_ratio") == 0) out_.gear_ratio = x;
        else out_.generator_efficiency = x;
        return true;
    }

    std::string      file_;
    Tdisconsettings& out_;
    std::string      error_;
    int              seen_[key_count] = {};  // line of each key, 0 while not seen
};

}  // namespace

bool read_settings_text(const std::string& file_name, const std::string& text, Tdisconsettings& out,
                        std::string& error)
{
    // The zeros never reach the caller, since a successful read means that every key was given.
    Tdisconsettings s{};
    settings_reader reader(file_name, s);
    if (!reader.read(text)) {
        error = reader.error();
        return false;
    }
    out = s;
    return true;
}

bool read_settings_file(const std::string& path, Tdisconsettings& out, std::string& error)
{
    // Binary mode keeps CR and LF as they are in the file; the reader handles each form of line
    // end itself.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open the settings file (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. It has to
    // be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read the settings file";
        return false;
    }
    return read_settings_text(path, text, out, error);
}
