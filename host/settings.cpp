/*
 * Turns the YAML text of a case into a checked case_settings. read_case() starts from a struct
 * full of defaults and walks the mapping block by block through section objects, whose readers
 * leave a value untouched when its key is absent and throw settings_error at the first value they
 * refuse. Each section remembers the keys it was asked for, so finish() has to come after the last
 * read, or a valid key would be reported as unknown. Loading from a file, from a text and from the
 * built-in case all end in read_case(); the controller parameter text is fetched separately, on
 * request.
 */
#include "settings.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "builtin_files.h"

namespace simhost {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A range of numbers and how to say it.
struct range {
    double lo, hi;
    bool lo_open, hi_open;
    // An open end leaves out the bound itself: positive refuses 0 while non_negative takes it. A
    // NaN fails these comparisons and so lies in no range.
    bool contains(double v) const
    {
        return (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi);
    }
};
constexpr range any{-inf, inf, false, false};
constexpr range positive{0.0, inf, true, false};
constexpr range non_negative{0.0, inf, false, false};

std::string number_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Builds the wording from the same range that does the test, so message and check cannot drift
// apart. Infinite ends are left out: positive gives "a number > 0", while 0.5 to 1.0 with both
// ends closed gives "a number in [0.5, 1]".
std::string describe(const range& r, const char* kind)
{
    std::string s = kind;
    if (r.lo == -inf && r.hi == inf) return s;
    if (r.hi == inf) return s + (r.lo_open ? " > " : " >= ") + number_text(r.lo);
    if (r.lo == -inf) return s + (r.hi_open ? " < " : " <= ") + number_text(r.hi);
    return s + " in " + (r.lo_open ? "(" : "[") + number_text(r.lo) + ", " + number_text(r.hi) + (r.hi_open ? ")" : "]");
}

// A mapping of the case file, read key by key; keys nobody asked for are
// reported by finish().
class section {
public:
    // The source name is kept by reference, so the string passed in must outlive the section and
    // the sections made from it by sub().
    section(const YAML::Node& node, std::string path, const std::string& source)
        : node_(node), path_(std::move(path)), source_(source)
    {
        // Undefined and null nodes pass, so an empty file or a heading with nothing under it falls
        // back on the defaults. A scalar or a list in place of a mapping is an error.
        if (node_ && !node_.IsNull() && !node_.IsMap())
            fail(node_, path_.empty() ? std::string("the case") : path_, "expected a mapping of keys to values");
    }

    [[noreturn]] void fail(const YAML::Node& n, const std::string& key, const std::string& what) const
    {
        std::string where = source_;
        // YAML marks count lines from 0, hence the + 1. A key that is absent from the file has no
        // position, and the message then goes without a line number.
        if (n && n.Mark().line >= 0) where += ":" + std::to_string(n.Mark().line + 1);
        throw settings_error(where + ": " + key + ": " + what);
    }

    std::string key(const char* k) const { return path_.empty() ? std::string(k) : path_ + "." + k; }

    // The readers all come through here, so asking for a key is what makes it known, whether or
    // not the file has it. Without a mapping to look in, the result is an undefined node, which
    // the readers take as absent.
    YAML::Node get(const char* k)
    {
        known_.insert(k);
        if (!node_ || !node_.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
        return node_[k];
    }

    // The output is written only after parsing and the range check have passed; an absent key
    // keeps the default that the caller left there.
    void number(const char* k, double& out, const range& r = any)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        const double v = parse_number(n, key(k), describe(r, "a number"));
        if (!r.contains(v)) fail(n, key(k), "expected " + describe(r, "a number") + ", got " + n.Scalar());
        out = v;
    }

    void integer(const char* k, long long& out, long long lo, long long hi)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        const std::string want = "an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
        long long v = 0;
        const std::string t = n.IsScalar() ? n.Scalar() : std::string();
        const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        // from_chars stops at the first character it cannot use, so the end it reached is compared
        // with the end of the text: 12abc and 1.5 are refused instead of being read as 12 and 1. A
        // value too large for long long comes back as an error code and is refused here too.
        if (!n.IsScalar() || t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
            fail(n, key(k), "expected " + want + ", got " + shown(n));
        if (v < lo || v > hi) fail(n, key(k), "expected " + want + ", got " + t);
        out = v;
    }

    void integer(const char* k, int& out, int lo, int hi)
    {
        // Starting from the present value makes an absent key hand the default back unchanged. The
        // cast below loses nothing for a value that was read, because lo and hi are ints
        // themselves.
        long long v = out;
        integer(k, v, lo, hi);
        out = static_cast<int>(v);
    }

    void text(const char* k, std::string& out)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        if (!n.IsScalar() || n.Scalar().empty()) fail(n, key(k), "expected a text, got " + shown(n));
        out = n.Scalar();
    }

    void choice(const char* k, std::string& out, const std::vector<std::string>& options)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        std::string list;
        for (const auto& o : options) list += (list.empty() ? "" : ", ") + o;
        if (!n.IsScalar()) fail(n, key(k), "expected one of " + list + ", got " + shown(n));
        // The match is exact, including case, and the output gets the text of the matching option.
        for (const auto& o : options)
            if (n.Scalar() == o) {
                out = o;
                return;
            }
        fail(n, key(k), "expected one of " + list + ", got " + n.Scalar());
    }

    void boolean(const char* k, bool& out)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        // Only these two lower-case words count; yes, on, True and 1 are refused.
        if (n.IsScalar() && n.Scalar() == "true") out = true;
        else if (n.IsScalar() && n.Scalar() == "false") out = false;
        else fail(n, key(k), "expected true or false, got " + shown(n));
    }

    // A number, or the word "auto".
    void number_or_auto(const char* k, bool& is_auto, double& out, const range& r)
    {
        const YAML::Node n = get(k);
        if (!n) return;
        if (n.IsScalar() && n.Scalar() == "auto") {
            // The number keeps its old value here, so users of the setting must look at the flag
            // first, as starting_point() does for the initial speed and pitch.
            is_auto = true;
            return;
        }
        const std::string want = describe(r, "a number") + " or auto";
        const double v = parse_number(n, key(k), want);
        if (!r.contains(v)) fail(n, key(k), "expected " + want + ", got " + n.Scalar());
        // The flag must be cleared explicitly because its default may be true; otherwise a given
        // number would be ignored.
        is_auto = false;
        out = v;
    }

    // The child carries the dotted path, so a key two levels down is reported as, for example,
    // wind.ramp.from. It has its own set of known keys and needs its own finish().
    section sub(const char* k) { return section(get(k), key(k), source_); }

    void finish() const
    {
        if (!node_ || !node_.IsMap()) return;
        // Stops at the first unknown key, which catches misspelt settings that would otherwise
        // silently keep their defaults. The suggestions come out in alphabetical order because the
        // set is sorted.
        for (const auto& kv : node_) {
            const std::string k = kv.first.Scalar();
            if (known_.count(k)) continue;
            std::string list;
            for (const auto& o : known_) list += (list.empty() ? "" : ", ") + o;
            fail(kv.first, key(k.c_str()), "unknown key (expected one of " + list + ")");
        }
    }

    double parse_number(const YAML::Node& n, const std::string& k, const std::string& want) const
    {
        const std::string t = n.IsScalar() ? n.Scalar() : std::string();
        double v = 0;
        const char* b = t.data();
        // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
        if (!t.empty() && *b == '+') ++b;
        const auto res = std::from_chars(b, t.data() + t.size(), v);
        // from_chars reads inf and nan as numbers; the isfinite test turns them away. Trailing
        // text such as a unit fails because the end of the scalar is not reached.
        if (!n.IsScalar() || t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v))
            fail(n, k, "expected " + want + ", got " + shown(n));
        return v;
    }

    static std::string shown(const YAML::Node& n)
    {
        if (n.IsScalar()) return n.Scalar().empty() ? std::string("an empty value") : n.Scalar();
        if (n.IsSequence()) return "a list";
        if (n.IsMap()) return "a mapping";
        return "an empty value";
    }

    const YAML::Node& node() const { return node_; }
    const std::string& source() const { return source_; }

private:
    YAML::Node node_;
    std::string path_;
    const std::string& source_;
    std::set<std::string> known_;
};

// Takes the section by value because the whole block is dealt with here, finish() included.
// read_steps() instead works on the caller's section, so that the key steps becomes known there
// and the caller's finish() accepts it.
void read_gains(section s, gains& g)
{
    s.number("kp", g.kp);
    s.number("ki", g.ki);
    s.number("kd", g.kd);
    s.finish();
}

void read_steps(section& w, wind_settings& wind)
{
    const YAML::Node n = w.get("steps");
    if (!n) return;
    const std::string want = "a list of [time, speed] pairs in increasing time, speeds >= 0";
    if (!n.IsSequence() || n.size() == 0) w.fail(n, w.key("steps"), "expected " + want + ", got " + section::shown(n));
    // A list in the file replaces the old steps as a whole; the pairs are not merged with earlier
    // ones.
    wind.steps.clear();
    for (const auto& p : n) {
        if (!p.IsSequence() || p.size() != 2) w.fail(p, w.key("steps"), "expected " + want + ", got " + section::shown(p));
        const double t = w.parse_number(p[0], w.key("steps"), want);
        const double v = w.parse_number(p[1], w.key("steps"), want);
        // Times must grow strictly, so [10, 8] followed by [10, 9] is refused. The first pair has
        // nothing before it and may have any finite time. This keeps the list sorted by time, as
        // wind_settings promises.
        if (v < 0 || (!wind.steps.empty() && t <= wind.steps.back().first))
            w.fail(p, w.key("steps"), "expected " + want + ", got [" + p[0].Scalar() + ", " + p[1].Scalar() + "]");
        wind.steps.emplace_back(t, v);
    }
}

case_settings read_case(const YAML::Node& root, const std::string& source, const std::filesystem::path& base,
                        const std::string& default_name)
{
    case_settings c;
    c.source = source;
    c.base = base;
    c.name = default_name;
    // The sections refer to c.source, so it is set before this line and c has to stay in place
    // until the last section is done.
    section top(root, "", c.source);

    {
        const YAML::Node n = top.get("name");
        if (n) {
            top.text("name", c.name);
            // The names "." and ".." consist of allowed characters but mean a folder itself and
            // its parent, so they are refused separately. The loop runs at least once, since
            // text() has already refused an empty name.
            for (const char ch : c.name)
                if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.') ||
                    c.name == "." || c.name == "..")
                    top.fail(n, "name", "expected a folder name of letters, digits, '-', '_' and '.', got " + c.name);
        }
    }
    // The upper limit depends on time_step and is checked at the end of this function. With a step
    // of 0.01 s, 0.25 * 0.01 * 2^23 gives 20971.52, so the message allows at most 20971 s.
    top.number("duration", c.duration, positive);
    top.number("time_step", c.time_step, range{0.0, 0.1, true, false});
    top.number("output_interval", c.output_interval, positive);
    top.boolean("plot", c.plot);

    {
        section s = top.sub("turbine");
        auto& t = c.turbine;
        s.number("radius", t.radius, positive);
        s.number("hub_height", t.hub_height, positive);
        s.number("inertia", t.inertia, positive);
        s.number("gear_ratio", t.gear_ratio, positive);
        // The lower bound also keeps the efficiency away from 0, which starting_point() needs
        // because it divides the rated power by it.
        s.number("efficiency", t.efficiency, range{0.5, 1.0, false, false});
        s.number("air_density", t.air_density, positive);
        s.number("rated_speed", t.rated_speed, positive);
        s.number("rated_power", t.rated_power, positive);
        s.text("performance", t.performance);
        s.finish();
    }
    {
        section s = top.sub("controller");
        auto& k = c.controller;
        s.text("parameter_file", k.parameter_file);
        s.integer("set", k.set, -999999, 999999);
        read_gains(s.sub("pitch_gains"), k.pitch);
        read_gains(s.sub("torque_gains"), k.torque);
        s.number("pitch_rate_limit", k.pitch_rate_limit, positive);
        s.choice("servo", k.servo, {"pitchservo", "kapstel"});
        s.finish();
    }
    {
        section s = top.sub("stop");
        auto& p = c.stop;
        s.number("generator_time", p.generator_time, range{0.0, 1.0e9, false, false});
        s.number("pitch_delay", p.pitch_delay, non_negative);
        s.integer("pitch_type", p.pitch_type, 1, 3);
        s.number("pitch_rate", p.pitch_rate, positive);
        s.number("pitch_delay2", p.pitch_delay2, positive);
        s.number("pitch_rate2", p.pitch_rate2, non_negative);
        s.number("startup_time", p.startup_time, range{-1.0, 1.0e9, false, false});
        s.finish();
    }
    {
        section s = top.sub("wind");
        auto& w = c.wind;
        s.choice("type", w.type, {"steady", "ramp", "steps", "file"});
        s.number("speed", w.speed, non_negative);
        {
            section r = s.sub("ramp");
            r.number("from", w.ramp_from, non_negative);
            r.number("to", w.ramp_to, non_negative);
            r.number("start", w.ramp_start, non_negative);
            r.number("end", w.ramp_end, non_negative);
            // Compared whatever the wind type is, and after defaults are filled in: a file that
            // gives only a start of 600 s fails against the default end of 570 s.
            if (w.ramp_end <= w.ramp_start)
                r.fail(r.node(), s.key("ramp.end"), "expected a time after ramp.start (" + number_text(w.ramp_start) + " s)");
            r.finish();
        }
        read_steps(s, w);
        s.text("file", w.file);
        // Asked for a second time only to give the two messages below a line. The key is in the
        // file whenever they fire, because the default type is steady.
        const YAML::Node type = s.get("type");
        if (w.type == "steps" && w.steps.empty()) s.fail(type, s.key("steps"), "expected a list of [time, speed] pairs for type steps");
        if (w.type == "file" && w.file.empty()) s.fail(type, s.key("file"), "expected a wind file for type file");
        s.finish();
    }
    {
        section s = top.sub("platform");
        auto& p = c.platform;
        s.choice("type", p.type, {"fixed", "floating"});
        s.number("mass", p.mass, positive);
        s.number("cg_height", p.cg_height);
        s.number("pitch_inertia", p.pitch_inertia, positive);
        s.number("yaw_inertia", p.yaw_inertia, positive);
        s.number("added_surge", p.added_surge, non_negative);
        s.number("added_heave", p.added_heave, non_negative);
        s.number("added_pitch", p.added_pitch, non_negative);
        s.number("added_surge_pitch", p.added_surge_pitch);
        s.number("added_yaw", p.added_yaw, non_negative);
        s.number("k_surge", p.k_surge, positive);
        s.number("k_heave", p.k_heave, positive);
        s.number("k_pitch", p.k_pitch, positive);
        s.number("k_surge_pitch", p.k_surge_pitch);
        s.number("k_pitch_surge", p.k_pitch_surge);
        s.number("k_yaw", p.k_yaw, positive);
        s.boolean("start_at_equilibrium", p.start_at_equilibrium);
        s.finish();
    }
    {
        section s = top.sub("waves");
        auto& w = c.waves;
        s.number("mean", w.mean);
        // sigma, omega and zeta must stay above 0: simulate() divides by the deviation that
        // noise_response_std() derives from them. A sigma of 0 would make that deviation 0, and a
        // zeta of 0 would make its variance divide by 0.
        s.number("sigma", w.sigma, positive);
        s.number("omega", w.omega, positive);
        s.number("zeta", w.zeta, range{0.0, 1.0, true, true});
        // The flag tells a seed of 0 written in the file from no seed at all; murvane_input_text()
        // adds its seed line only when the flag is set.
        if (s.get("seed")) {
            s.integer("seed", w.seed, 0, std::numeric_limits<long long>::max());
            w.has_seed = true;
        }
        s.number("surge_std", w.surge_std, non_negative);
        s.number("heave_std", w.heave_std, non_negative);
        s.number("pitch_std", w.pitch_std, non_negative);
        s.number("yaw_std", w.yaw_std, non_negative);
        s.finish();
    }
    {
        section s = top.sub("initial");
        auto& i = c.initial;
        s.number_or_auto("rotor_speed", i.auto_rotor_speed, i.rotor_speed, non_negative);
        s.number_or_auto("pitch", i.auto_pitch, i.pitch, range{-10.0, 90.0, false, false});
        s.finish();
    }
    {
        section s = top.sub("sweep");
        auto& w = c.sweep;
        s.number("from", w.from, positive);
        s.number("to", w.to, positive);
        s.number("step", w.step, positive);
        s.number("duration", w.duration, positive);
        s.number("average", w.average, positive);
        // Equal ends pass and describe a single speed. The defaults take part here too, so a from
        // of 30 without a to fails against 25.
        if (w.to < w.from) s.fail(s.node(), s.key("to"), "expected a speed >= sweep.from (" + number_text(w.from) + ")");
        if (w.average > w.duration)
            s.fail(s.node(), s.key("average"), "expected at most sweep.duration (" + number_text(w.duration) + " s)");
        s.finish();
    }
    // Has to follow the blocks above, because sub() is what makes turbine, wind and the other
    // headings known at the top level.
    top.finish();

    // Cross-checks.
    if (c.output_interval < c.time_step)
        top.fail(root["output_interval"], "output_interval", "expected at least time_step (" + number_text(c.time_step) + " s)");
    // The libraries take the time as a single: it must keep advancing by whole steps.
    if (c.duration * 0x1p-23 > 0.25 * c.time_step)
        top.fail(root["duration"], "duration",
                 "expected at most " + number_text(std::floor(0.25 * c.time_step * 0x1p23)) +
                     " s for this time step (the libraries' single-precision time would stop advancing)");
    return c;
}

}  // namespace

case_settings load_case_text(const std::string& text, const std::string& source, const std::filesystem::path& base,
                             const std::string& default_name)
{
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // The parser's exception is turned into settings_error, so a syntax error reaches the
        // caller in the same form as a refused value.
        throw settings_error(source + ":" + std::to_string(e.mark.line + 1) + ": not a valid YAML file: " + e.msg);
    }
    return read_case(root, source, base, default_name);
}

case_settings load_case_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw settings_error(file.string() + ": cannot open the case file");
    std::ostringstream s;
    s << in.rdbuf();
    // Made absolute at load time, so relative paths in the case keep their meaning if the working
    // folder changes later.
    const std::filesystem::path base = std::filesystem::absolute(file).parent_path();
    return load_case_text(s.str(), file.string(), base, file.stem().string());
}

const std::string& builtin_case_text()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string text = builtin_default_case;
    return text;
}

case_settings builtin_case()
{
    // There is no case file here, so relative paths start from the folder that is current at this
    // call.
    return load_case_text(builtin_case_text(), "built-in default case", std::filesystem::current_path(), "default");
}

const std::string* builtin_parameter_text(const std::string& name)
{
    // Static, because the function hands out pointers to these strings. An unknown name gives
    // nullptr, which the caller must test for.
    static const std::string power = builtin_constant_power, torque = builtin_constant_torque;
    if (name == "constant-power") return &power;
    if (name == "constant-torque") return &torque;
    return nullptr;
}

std::filesystem::path case_path(const case_settings& c, const std::string& p)
{
    const std::filesystem::path path(p);
    return path.is_absolute() ? path : c.base / path;
}

std::string controller_parameter_text(const case_settings& c)
{
    const std::string& p = c.controller.parameter_file;
    // The prefix is 8 characters long, so builtin:constant-power looks up constant-power. A wrong
    // name after the prefix is an error and is not tried as a file. This runs after the case was
    // parsed, so its messages name the source and key but no line.
    if (p.rfind("builtin:", 0) == 0) {
        if (const std::string* t = builtin_parameter_text(p.substr(8))) return *t;
        throw settings_error(c.source + ": controller.parameter_file: expected builtin:constant-power, "
                                        "builtin:constant-torque or a file, got " + p);
    }
    const std::filesystem::path path = case_path(c, p);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw settings_error(c.source + ": controller.parameter_file: cannot open " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace simhost
