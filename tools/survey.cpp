// survey: look into, convert, draw and make cave-survey files from the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo.h"
#include "export.h"
#include "items.h"
#include "plot.h"

using namespace survey;
using nlohmann::json;

namespace {

void fail_line(const std::string &msg) { std::fprintf(stderr, "survey: %s\n", msg.c_str()); }

// Reads every item of an open survey, handing each to fn. On a failed read it reports the
// file, the number of the item that could not be read and the reason, and returns false.
bool for_each_item(img *pimg, const std::string &file, const std::function<void(const Item &)> &fn,
                   const std::function<void(long)> &progress = {}) {
    img_point p{0, 0, 0};
    for (long n = 1;; ++n) {
        int code = img_read_item(pimg, &p);
        if (code == IMG_ITEM_STOP) return true;
        if (code == IMG_ITEM_BAD) {
            fail_line(file + ": item " + std::to_string(n) + ": " + read_error_words(img_error()));
            return false;
        }
        fn(capture(pimg, code, p));
        if (progress && (n & 0xffff) == 0) progress(n);
    }
}

bool valid_utf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 6) {
            n = 2, cp = c & 0x1f;
        } else if ((c >> 4) == 14) {
            n = 3, cp = c & 0x0f;
        } else if ((c >> 3) == 30) {
            n = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return false;
        i += n;
    }
    return true;
}

std::string hex_of(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A text field of the JSON output. Text that is not UTF-8 cannot be a JSON string as it
// stands: the field then shows it with U+FFFD in place of the bad bytes, and key + "_hex"
// holds every byte exactly.
void put_text(json &j, const char *key, const std::string &s) {
    if (valid_utf8(s)) {
        j[key] = s;
        return;
    }
    json tmp = s;
    j[key] = json::parse(tmp.dump(-1, ' ', false, json::error_handler_t::replace));
    j[std::string(key) + "_hex"] = hex_of(s);
}

// A label for the text dump: quoted, with backslash escapes for quotes, backslashes,
// control bytes and bytes that are not UTF-8 (\xHH).
std::string quoted(const std::string &s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n > 1 && i + n <= s.size() && valid_utf8(s.substr(i, n))) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string date_range(time_t d1, time_t d2) {
    std::string a = iso_time(d1, true);
    return d1 == d2 ? a : a + ".." + iso_time(d2, true);
}

std::string header_date_text(const img *pimg) {
    return pimg->datestamp_numeric == -1 ? "unknown" : iso_time(pimg->datestamp_numeric, false);
}

json header_json(const img *pimg, const std::string &file) {
    json h;
    h["kind"] = "header";
    put_text(h, "file", file);
    h["format"] = format_name(pimg->version);
    h["version"] = pimg->version;
    put_text(h, "title", pimg->title ? pimg->title : "");
    if (pimg->cs)
        put_text(h, "cs", pimg->cs);
    else
        h["cs"] = nullptr;
    put_text(h, "datestamp", pimg->datestamp ? pimg->datestamp : "");
    if (pimg->datestamp_numeric == -1)
        h["date"] = nullptr;
    else
        h["date"] = iso_time(pimg->datestamp_numeric, false);
    h["extended_elevation"] = pimg->is_extended_elevation != 0;
    h["separator"] = std::string(1, pimg->separator);
    return h;
}

json flag_list(const std::string &words) {
    json a = json::array();
    size_t start = 0;
    while (start < words.size()) {
        size_t comma = words.find(',', start);
        if (comma == std::string::npos) comma = words.size();
        a.push_back(words.substr(start, comma - start));
        start = comma + 1;
    }
    return a;
}

json item_json(const Item &it) {
    json j;
    j["kind"] = kind_name(it.code);
    auto point = [&] {
        j["x"] = it.p.x;
        j["y"] = it.p.y;
        j["z"] = it.p.z;
    };
    auto dims = [&] {
        j["l"] = it.l;
        j["r"] = it.r;
        j["u"] = it.u;
        j["d"] = it.d;
    };
    auto dates = [&] {
        if (it.date1 == 0 && it.date2 == 0) return;
        j["date1"] = iso_time(it.date1, true);
        j["date2"] = iso_time(it.date2, true);
    };
    switch (it.code) {
    case IMG_ITEM_MOVE:
        point();
        break;
    case IMG_ITEM_LINE:
        point();
        put_text(j, "label", it.label);
        j["flags"] = it.flags;
        j["flag_words"] = flag_list(leg_flag_words(it.flags));
        dates();
        if (it.style >= 0) j["style"] = it.style;
        break;
    case IMG_ITEM_LABEL:
        point();
        put_text(j, "label", it.label);
        j["flags"] = it.flags;
        j["flag_words"] = flag_list(station_flag_words(it.flags));
        if (it.l >= 0 || it.r >= 0 || it.u >= 0 || it.d >= 0) dims();
        break;
    case IMG_ITEM_XSECT:
        put_text(j, "label", it.label);
        dims();
        dates();
        break;
    case IMG_ITEM_XSECT_END:
        if (it.flags) j["flags"] = it.flags;
        break;
    case IMG_ITEM_ERROR_INFO:
        j["n_legs"] = it.n_legs;
        j["length"] = it.length;
        j["E"] = it.E;
        j["H"] = it.H;
        j["V"] = it.V;
        break;
    }
    return j;
}

std::string dim_text(double v) {
    if (v < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string item_text(const Item &it) {
    char buf[160];
    std::string s = kind_name(it.code);
    auto point = [&] {
        std::snprintf(buf, sizeof buf, " %.2f %.2f %.2f", it.p.x, it.p.y, it.p.z);
        s += buf;
    };
    auto dims = [&] {
        s += " l=" + dim_text(it.l) + " r=" + dim_text(it.r) + " u=" + dim_text(it.u) + " d=" + dim_text(it.d);
    };
    auto dates = [&] {
        if (it.date1 != 0 || it.date2 != 0) s += " date=" + date_range(it.date1, it.date2);
    };
    switch (it.code) {
    case IMG_ITEM_MOVE:
        point();
        break;
    case IMG_ITEM_LINE:
        point();
        s += " " + quoted(it.label);
        if (it.flags) s += " flags=" + leg_flag_words(it.flags);
        dates();
        if (it.style >= 0) s += " style=" + std::to_string(it.style);
        break;
    case IMG_ITEM_LABEL:
        point();
        s += " " + quoted(it.label);
        if (it.flags) s += " flags=" + station_flag_words(it.flags);
        if (it.l >= 0 || it.r >= 0 || it.u >= 0 || it.d >= 0) dims();
        break;
    case IMG_ITEM_XSECT:
        s += " " + quoted(it.label);
        dims();
        dates();
        break;
    case IMG_ITEM_XSECT_END:
        break;
    case IMG_ITEM_ERROR_INFO:
        std::snprintf(buf, sizeof buf, " legs=%d length=%.2f E=%.2f H=%.2f V=%.2f", it.n_legs,
                      it.length, it.E, it.H, it.V);
        s += buf;
        break;
    }
    return s;
}

const char *opt_survey(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

struct Closer {
    img *p;
    ~Closer() {
        if (p) img_close(p);
    }
};

// ---- subcommands ----

int cmd_info(const std::string &file, const std::string &prefix) {
    std::string err;
    img *pimg = open_or_explain(file, opt_survey(prefix), err);
    if (!pimg) return fail_line(err), 1;
    Closer closer{pimg};
    long counts[7] = {};
    double total = 0;
    img_point cur{0, 0, 0};
    bool have_cur = false, any = false;
    img_point lo{0, 0, 0}, hi{0, 0, 0};
    auto extend = [&](const img_point &p) {
        if (!any) {
            lo = hi = p;
            any = true;
        }
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    bool ok = for_each_item(pimg, file, [&](const Item &it) {
        if (it.code >= 0 && it.code <= 6) ++counts[it.code];
        if (it.code == IMG_ITEM_LINE && have_cur)
            total += std::sqrt((it.p.x - cur.x) * (it.p.x - cur.x) + (it.p.y - cur.y) * (it.p.y - cur.y) +
                               (it.p.z - cur.z) * (it.p.z - cur.z));
        if (it.code == IMG_ITEM_MOVE || it.code == IMG_ITEM_LINE || it.code == IMG_ITEM_LABEL) {
            extend(it.p);
            if (it.code != IMG_ITEM_LABEL) cur = it.p, have_cur = true;
        }
    });
    if (!ok) return 1;
    std::printf("file: %s\n", file.c_str());
    std::printf("format: %s\n", format_name(pimg->version).c_str());
    std::printf("title: %s\n", pimg->title ? pimg->title : "");
    std::printf("date: %s (%s)\n", pimg->datestamp ? pimg->datestamp : "", header_date_text(pimg).c_str());
    std::printf("coordinate system: %s\n", pimg->cs && *pimg->cs ? pimg->cs : "none");
    std::printf("view: %s\n", pimg->is_extended_elevation ? "extended elevation" : "plan");
    for (int code : {IMG_ITEM_MOVE, IMG_ITEM_LINE, IMG_ITEM_LABEL, IMG_ITEM_XSECT, IMG_ITEM_XSECT_END,
                     IMG_ITEM_ERROR_INFO})
        std::printf("%s: %ld\n", kind_plural(code), counts[code]);
    std::printf("leg length: %.2f m\n", total);
    if (any)
        std::printf("bounding box: x %.2f to %.2f, y %.2f to %.2f, z %.2f to %.2f\n", lo.x, hi.x, lo.y,
                    hi.y, lo.z, hi.z);
    else
        std::printf("bounding box: none\n");
    return 0;
}

int cmd_dump(const std::string &file, const std::string &prefix, bool as_json) {
    std::string err;
    img *pimg = open_or_explain(file, opt_survey(prefix), err);
    if (!pimg) return fail_line(err), 1;
    Closer closer{pimg};
    if (as_json) std::puts(header_json(pimg, file).dump().c_str());
    bool ok = for_each_item(pimg, file, [&](const Item &it) {
        std::string line = as_json ? item_json(it).dump() : item_text(it);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    if (std::fflush(stdout) != 0) return fail_line("cannot write the dump"), 1;
    return ok ? 0 : 1;
}

std::string loss_report(const LossCounts &losses) {
    std::string s;
    for (const auto &[what, n] : losses) {
        if (!s.empty()) s += ", ";
        s += std::to_string(n) + " " + what;
    }
    return s;
}

int cmd_convert(const std::string &in, const std::string &out, unsigned version, const std::string &prefix) {
    std::string err;
    img *pimg = open_or_explain(in, opt_survey(prefix), err);
    if (!pimg) return fail_line(err), 1;
    Closer closer{pimg};
    AtomicOutput file(out);
    if (!file.create(err)) return fail_line(err), 1;
    unsigned saved = img_output_version;
    img_output_version = version;
    img *w = img_open_write_cs(file.temp_path().c_str(), pimg->title ? pimg->title : "", pimg->cs,
                               pimg->is_extended_elevation ? IMG_FLAG_EXTENDED_ELEVATION : 0);
    img_output_version = saved;
    if (!w) return fail_line(out + ": cannot create: " + open_error_words(img_error())), 1;
    ItemWriter writer(w);
    long items = 0;

    // A progress line, only for a person watching a large conversion.
    struct stat sb {};
    bool show = isatty(STDERR_FILENO) && ::stat(in.c_str(), &sb) == 0 && sb.st_size > (16 << 20);
    int shown = -1;
    auto progress = [&](long) {
        if (!show) return;
        long at = std::ftell(pimg->fh);
        int pct = at < 0 ? 0 : static_cast<int>(100.0 * static_cast<double>(at) / static_cast<double>(sb.st_size));
        if (pct != shown) std::fprintf(stderr, "\rsurvey: converting %s: %d%%", in.c_str(), shown = pct);
    };
    bool ok = for_each_item(pimg, in, [&](const Item &it) {
        writer.add(it);
        ++items;
    }, progress);
    if (show && shown >= 0) std::fprintf(stderr, "\r\033[K");
    writer.finish();
    if (!img_close(w)) {
        if (ok) fail_line(out + ": " + read_error_words(img_error()));
        return 1;
    }
    if (!ok) return 1;
    // Keep the date of the survey data rather than stamping the time of conversion.
    if (pimg->datestamp_numeric != -1 && !set_header_date(file.temp_path(), pimg->datestamp_numeric, err))
        return fail_line(err), 1;
    if (!file.commit(err)) return fail_line(err), 1;
    LossCounts losses = writer.losses();
    if (version < 8 && pimg->cs && *pimg->cs) losses["coordinate system"] = 1;
    std::string lost = loss_report(losses);
    if (lost.empty())
        std::fprintf(stderr, "survey: %s: version %u carries all %ld items\n", out.c_str(), version, items);
    else
        std::fprintf(stderr, "survey: %s: version %u could not carry: %s\n", out.c_str(), version, lost.c_str());
    return 0;
}

int cmd_plot(const std::string &in, const std::string &out, bool elevation, const std::string &prefix,
             bool labels) {
    std::string err;
    img *pimg = open_or_explain(in, opt_survey(prefix), err);
    if (!pimg) return fail_line(err), 1;
    Closer closer{pimg};
    std::vector<Item> items;
    if (!for_each_item(pimg, in, [&](const Item &it) { items.push_back(it); })) return 1;
    PlotOptions opt;
    opt.elevation = elevation;
    opt.labels = labels;
    opt.extended = pimg->is_extended_elevation != 0;
    opt.title = pimg->title ? pimg->title : "";
    if (!plot_items(items, opt, out, err)) return fail_line(err), 1;
    return 0;
}

int cmd_demo(const std::string &out, unsigned stations, unsigned version) {
    std::string err;
    AtomicOutput file(out);
    if (!file.create(err)) return fail_line(err), 1;
    DemoOptions opt;
    opt.stations = stations;
    opt.version = version;
    LossCounts losses;
    if (!write_demo_file(file.temp_path(), opt, err, &losses)) return fail_line(err), 1;
    if (!file.commit(err)) return fail_line(err), 1;
    if (!losses.empty())
        std::fprintf(stderr, "survey: %s: version %u could not carry: %s\n", out.c_str(), version,
                     loss_report(losses).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"survey: look into, convert, draw and make cave-survey files"};
    app.require_subcommand(1);

    std::string file, out, prefix;
    bool as_json = false, elevation = false, labels = false;
    unsigned version = 8, stations = 500;

    auto *info = app.add_subcommand("info", "Summarise a survey file: format, header, counts, extent");
    info->add_option("FILE", file, "Survey file")->required();
    info->add_option("--survey", prefix, "Only the survey with this prefix");

    auto *dump = app.add_subcommand("dump", "List every item of a survey file, one per line");
    dump->add_option("FILE", file, "Survey file")->required();
    dump->add_option("--survey", prefix, "Only the survey with this prefix");
    dump->add_flag("--json", as_json,
                   "JSON Lines: the header, then one object per item. Text that is not UTF-8 is "
                   "given with U+FFFD for the bad bytes and, exactly, as hex in KEY_hex");

    auto *convert = app.add_subcommand("convert", "Convert any survey file to a 3D image of a chosen version");
    convert->add_option("IN", file, "Survey file to read")->required();
    convert->add_option("OUT", out, "3D image to write")->required();
    convert->add_option("--version", version, "Version to write, 1 to 8")->check(CLI::Range(1, 8));
    convert->add_option("--survey", prefix, "Only the survey with this prefix");

    auto *plot = app.add_subcommand("plot", "Draw a survey as a picture (.svg, .png or .pdf)");
    plot->add_option("FILE", file, "Survey file")->required();
    plot->add_option("OUT", out, "Picture to write; its ending picks the format")->required();
    plot->add_flag("--elevation", elevation, "Side view instead of plan");
    plot->add_option("--survey", prefix, "Only the survey with this prefix");
    plot->add_flag("--labels", labels, "Write station names");

    auto *demo = app.add_subcommand("demo", "Write a synthetic demo cave; the same arguments give the same bytes");
    demo->add_option("OUT", out, "3D image to write")->required();
    demo->add_option("--stations", stations, "About how many stations")->check(CLI::Range(1u, 50000000u));
    demo->add_option("--version", version, "Version to write, 1 to 8")->check(CLI::Range(1, 8));

    ExportOptions export_opt;
    auto *export_cmd = add_export_command(app, export_opt);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (plot->parsed() && !plot_format_known(out)) {
        fail_line(out + ": unknown picture format: use .svg, .png or .pdf");
        return 2;
    }
    if (info->parsed()) return cmd_info(file, prefix);
    if (dump->parsed()) return cmd_dump(file, prefix, as_json);
    if (convert->parsed()) return cmd_convert(file, out, version, prefix);
    if (plot->parsed()) return cmd_plot(file, out, elevation, prefix, labels);
    if (demo->parsed()) return cmd_demo(out, stations, version);
    if (export_cmd->parsed()) return run_export(export_opt);
    return 2;
}
