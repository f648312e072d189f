// survey dump: every item of a file in file order, as text lines or JSON Lines.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "command.h"
#include "output.h"
#include "progress.h"
#include "text_out.h"
#include "words.h"
#include "writer.h"

namespace survey {

namespace {

// Dates of items come in long runs of the same range: each is formatted once.
class DateCache {
public:
    // The pair is compared with the one before, so a run of legs of the same date range formats
    // its dates once and then reuses the strings. The returned view points into range_ or json_
    // and holds until a call with a different pair rewrites them, so write it out before asking
    // again.
    std::string_view text(time_t d1, time_t d2, bool json) {
        if (!valid_ || d1 != d1_ || d2 != d2_) {
            d1_ = d1, d2_ = d2, valid_ = true;
            a_ = IsoTime(d1, true);
            b_ = IsoTime(d2, true);
            // One date when both ends are equal, else the two joined as "first..last".
            range_ = d1 == d2 ? a_ : a_ + ".." + b_;
            // Two bare members without braces or a leading comma: Dumper::date puts the comma
            // before them.
            json_ = "\"date1\":\"" + a_ + "\",\"date2\":\"" + b_ + "\"";
        }
        return json ? json_ : range_;
    }

private:
    bool valid_ = false;
    time_t d1_ = 0, d2_ = 0;
    std::string a_, b_, range_, json_;
};

// Flag words for every byte value, made once.
class FlagWords {
public:
    // The JSON arrays are derived from the text tables, so the text entry of each value has to be
    // filled first.
    FlagWords() {
        for (int f = 0; f < 256; ++f) {
            legText_[f] = LegFlagWords(f);
            stationText_[f] = StationFlagWords(f);
            legJson_[f] = asJson(legText_[f]);
            stationJson_[f] = asJson(stationText_[f]);
        }
    }
    // Values outside 0 to 255 have no table entry and are put into words on the spot. The result
    // is a copy, which is why the dump tries textOf or jsonOf first.
    std::string text(bool leg, int flags) const {
        if (flags >= 0 && flags < 256) return leg ? legText_[flags] : stationText_[flags];
        return leg ? LegFlagWords(flags) : StationFlagWords(flags);
    }
    // Points into the table, so the common case copies no string. Null means the value is outside
    // the table and the caller must fall back to text().
    const std::string *textOf(bool leg, int flags) const {
        return flags >= 0 && flags < 256 ? &(leg ? legText_ : stationText_)[flags] : nullptr;
    }
    const std::string *jsonOf(bool leg, int flags) const {
        return flags >= 0 && flags < 256 ? &(leg ? legJson_ : stationJson_)[flags] : nullptr;
    }
    // Splits comma-separated words into a JSON array: "a,b" gives ["a","b"], and empty text gives
    // []. The words are quoted as they are, without escaping, so they must not contain quotes or
    // backslashes.
    static std::string asJson(const std::string &words) {
        std::string out = "[";
        size_t start = 0;
        while (start < words.size()) {
            size_t comma = words.find(',', start);
            if (comma == std::string::npos) comma = words.size();
            // More than the opening bracket is there already, so this word is not the first and
            // needs a comma.
            if (out.size() > 1) out += ',';
            out += '"' + words.substr(start, comma - start) + '"';
            start = comma + 1;
        }
        return out + "]";
    }

private:
    std::array<std::string, 256> legText_, stationText_, legJson_, stationJson_;
};

void hexOf(TextOut &out, std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    out.put('"');
    // Taken as unsigned so that bytes from 0x80 up give an index of 0 to 15 after the shift; 0xe9
    // is written as e9. A negative char would index before the digits.
    for (unsigned char c : s) {
        out.put(digits[c >> 4]);
        out.put(digits[c & 15]);
    }
    out.put('"');
}

// "key":"text", and when the text is not UTF-8 also "key_hex":"..." with every byte.
void jsonText(TextOut &out, const char *key, std::string_view s) {
    // Puts no comma in front, unlike jsonNumber: the caller does that, because this member may
    // come first in its object. The key is written unescaped.
    out.put('"');
    out.put(key);
    out.put("\":");
    if (!out.jsonString(s)) {
        out.put(",\"");
        out.put(key);
        out.put("_hex\":");
        hexOf(out, s);
    }
}

// Starts with a comma, so it can only follow another member of the object. With nullWhenNegative a
// value below zero stands for "not measured" and becomes null; coordinates leave it off, since
// they may well be negative.
void jsonNumber(TextOut &out, const char *key, double v, bool nullWhenNegative = false) {
    out.put(",\"");
    out.put(key);
    out.put("\":");
    if (nullWhenNegative && v < 0)
        out.put("null");
    else
        out.shortest(v);
}

// Written by hand in a fixed order of members. The commas between them are put here, because
// neither jsonText nor jsonString adds one.
void header(TextOut &out, const model::Header &h, const std::string &file) {
    out.put("{\"kind\":\"header\",");
    jsonText(out, "file", file);
    out.put(",\"format\":");
    out.jsonString(model::FormatName(h.version));
    out.put(",\"version\":");
    out.integer(h.version);
    out.put(',');
    jsonText(out, "title", h.title);
    out.put(',');
    if (h.cs)
        jsonText(out, "cs", *h.cs);
    else
        out.put("\"cs\":null");
    out.put(',');
    jsonText(out, "datestamp", h.datestamp);
    out.put(",\"date\":");
    // -1 marks a date that is not known as a time; the datestamp text above is given in either
    // case.
    if (h.date == -1)
        out.put("null");
    else
        out.jsonString(IsoTime(h.date, false));
    out.put(h.extendedElevation ? ",\"extended_elevation\":true" : ",\"extended_elevation\":false");
    out.put(",\"separator\":");
    // The separator is a single char with no terminator after it, so the view is given its length
    // of 1.
    out.jsonString(std::string_view(&h.separator, 1));
    out.put("}\n");
}

// Writes one item per line in either form. It holds references to the output and the flag tables,
// which must outlive it, and its own date cache, which carries over from item to item. Run fills
// it by position, so the order of the fields matters.
struct Dumper {
    TextOut &out;
    bool json;
    DateCache dates;
    const FlagWords &words;

    void point(const model::Item &it) {
        if (json) {
            jsonNumber(out, "x", it.p.x);
            jsonNumber(out, "y", it.p.y);
            jsonNumber(out, "z", it.p.z);
        } else {
            out.put(' ');
            out.fixed2(it.p.x);
            out.put(' ');
            out.fixed2(it.p.y);
            out.put(' ');
            out.fixed2(it.p.z);
        }
    }
    void dim(char name, double v) {
        if (json) {
            // A one-letter key made into a terminated string, as jsonNumber expects.
            const char key[2] = {name, 0};
            jsonNumber(out, key, v, true);
            return;
        }
        out.put(' ');
        out.put(name);
        out.put('=');
        // Negative means not measured: "-" in text, null in JSON. Zero is a real measurement and
        // is written as a number.
        if (v < 0)
            out.put('-');
        else
            out.fixed2(v);
    }
    void dims(const model::Item &it) { dim('l', it.l), dim('r', it.r), dim('u', it.u), dim('d', it.d); }
    void date(const model::Item &it) {
        // Both dates zero means undated, and the item then has no date members at all rather than
        // nulls.
        if (it.date1 == 0 && it.date2 == 0) return;
        if (json) {
            out.put(',');
            out.put(dates.text(it.date1, it.date2, true));
        } else {
            out.put(" date=");
            out.put(dates.text(it.date1, it.date2, false));
        }
    }
    void label(const model::Item &it) {
        if (json) {
            out.put(',');
            jsonText(out, "label", it.label);
        } else {
            out.put(' ');
            out.quoted(it.label);
        }
    }
    void flags(const model::Item &it, bool leg) {
        // JSON gives the number and the words even when no flag is set, so each object of a kind
        // has the same flag members; the text form leaves zero flags out.
        if (json) {
            out.put(",\"flags\":");
            out.integer(it.flags);
            out.put(",\"flag_words\":");
            const std::string *w = words.jsonOf(leg, it.flags);
            out.put(w ? *w : FlagWords::asJson(words.text(leg, it.flags)));
        } else if (it.flags) {
            out.put(" flags=");
            const std::string *w = words.textOf(leg, it.flags);
            out.put(w ? *w : words.text(leg, it.flags));
        }
    }

    // KindName's words with their lengths, measured once rather than at every item.
    static std::string_view kind(int code) {
        // Filled on the first call and kept. The views point at what KindName returned, so its
        // words must stay in place for the whole run.
        static const auto kinds = [] {
            std::array<std::string_view, IMG_ITEM_ERROR_INFO + 1> k{};
            for (int c = 0; c <= IMG_ITEM_ERROR_INFO; ++c) k[static_cast<size_t>(c)] = KindName(c);
            return k;
        }();
        // A code outside the table goes to KindName directly instead of indexing past its end.
        return code >= 0 && code <= IMG_ITEM_ERROR_INFO ? kinds[static_cast<size_t>(code)] : KindName(code);
    }

    void item(const model::Item &it) {
        out.reserve(256);
        if (json) {
            out.put("{\"kind\":\"");
            out.put(kind(it.code));
            out.put('"');
        } else {
            out.put(kind(it.code));
        }
        // Each kind writes just the fields that mean something for it; a code not listed here gets
        // a line with its kind alone.
        switch (it.code) {
        case IMG_ITEM_MOVE:
            point(it);
            break;
        case IMG_ITEM_LINE:
            point(it);
            label(it);
            flags(it, true);
            date(it);
            // A negative style means the leg has none recorded, while 0 is a style and is written.
            if (it.style >= 0) {
                out.put(json ? ",\"style\":" : " style=");
                out.integer(it.style);
            }
            break;
        case IMG_ITEM_LABEL:
            point(it);
            label(it);
            flags(it, false);
            // A station shows its dimensions if at least one was measured, and then all four: with
            // only l known, the other three appear as "-" or null.
            if (it.l >= 0 || it.r >= 0 || it.u >= 0 || it.d >= 0) dims(it);
            break;
        case IMG_ITEM_XSECT:
            label(it);
            dims(it);
            date(it);
            break;
        case IMG_ITEM_XSECT_END:
            if (json && it.flags) {
                out.put(",\"flags\":");
                out.integer(it.flags);
            }
            break;
        case IMG_ITEM_ERROR_INFO:
            if (json) {
                out.put(",\"n_legs\":");
                out.integer(it.nLegs);
                jsonNumber(out, "length", it.length);
                jsonNumber(out, "E", it.E);
                jsonNumber(out, "H", it.H);
                jsonNumber(out, "V", it.V);
            } else {
                out.put(" legs=");
                out.integer(it.nLegs);
                out.put(" length=");
                out.fixed2(it.length);
                out.put(" E=");
                out.fixed2(it.E);
                out.put(" H=");
                out.fixed2(it.H);
                out.put(" V=");
                out.fixed2(it.V);
            }
            break;
        default:
            break;
        }
        out.put(json ? "}\n" : "\n");
    }
};

struct DumpOptions {
    Input in;
    std::string out = "-";
    bool json = false;
};

// The kinds that prove a survey matched. Moves, ends of cross-section runs and error records do
// not count, so a file giving only those is reported as lacking the survey.
bool SurveyItem(const model::Item &it) {
    return it.code == IMG_ITEM_LINE || it.code == IMG_ITEM_LABEL || it.code == IMG_ITEM_XSECT;
}

// Whether the reader's survey prefix matches anything, read up to its first item and
// rewound: a prefix that matches nothing is an error before any output. False after a message.
bool SurveyFound(model::ItemReader &reader, const Input &in) {
    model::Item it;
    bool found = false;
    while (!found && reader.next(it)) found = SurveyItem(it);
    // Checked before "no survey": if reading stopped early, the survey might still have followed,
    // so the reason for the stop is the true answer.
    if (!found && !reader.status().complete) return Fail(StoppedAt(in.shown(), reader.status())), false;
    if (!found) return Fail(in.shown() + ": no survey \"" + in.survey + "\" in the file"), false;
    // The search has used up the items up to the first match; without going back they would be
    // missing from the dump.
    if (!reader.rewind()) return Fail(in.shown() + ": cannot read it again from the start"), false;
    return true;
}

int Run(const DumpOptions &o) {
    std::unique_ptr<model::ItemReader> reader = ReadInput(o.in);
    if (!reader) return 1;
    // Done before the output is opened, so a mistyped survey name cannot touch an existing file.
    if (!o.in.survey.empty() && !SurveyFound(*reader, o.in)) return 1;
    output::File file(o.out);
    if (!OpenOutput(file, o.in)) return 1;
    // The dump is put together in a buffer of its own, which then goes out whole: a second
    // buffer in the stream would copy every byte once more.
    std::setvbuf(file.stream(), nullptr, _IONBF, 0);
    {
        // The block ends the buffer's life before the output is committed below.
        TextOut out(file.stream());
        // Built once per process, on the first dump, as it fills four tables of 256 strings.
        static const FlagWords words;
        Dumper d{out, o.json, {}, words};
        if (o.json) header(out, reader->header(), o.in.file);
        // Progress only where it does not mix with the dump itself.
        bool watch = o.out != "-" || !isatty(STDOUT_FILENO);
        struct stat st {};
        // Standard input, or a file whose size cannot be read, counts as size 0, meaning no known
        // total.
        uint64_t size = o.in.file != "-" && ::stat(o.in.file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        Progress progress("dumping " + o.in.shown(), watch ? size : 0, Progress::Unit::Bytes);
        model::Item it;
        while (reader->next(it)) {
            d.item(it);
            // The mask lets through one item in 4096, which keeps the cost of progress out of the
            // loop.
            if (watch && (reader->itemsRead() & 0xfff) == 0) progress.update(reader->offset());
        }
        // Must come before the commit, or the tail of the dump would still be in the buffer.
        out.flush();
    }
    // A failure leaves an existing output as it was: the listing is not put in its place.
    if (!reader->status().complete) return Fail(StoppedAt(o.in.shown(), reader->status())), 1;
    // next() returns false both at the end and on a failure, so whether the file was whole and
    // held anything is settled after the loop, before the commit.
    if (NoSurveyData(reader->header().version, reader->itemsRead()))
        return Fail(o.in.shown() + ": holds no survey data"), 1;
    // A failed write shows in the output's own error, which names the reason.
    std::string err;
    if (!file.commit(err)) return Fail(err), 1;
    return 0;
}

}  // namespace

// The options are shared because the parser writes into them through references while the returned
// action reads them later; the captured pointer keeps them alive for both.
Command AddDump(CLI::App &app) {
    auto o = std::make_shared<DumpOptions>();
    CLI::App *sub = app.add_subcommand("dump", "List every item of a survey file, one per line");
    AddInput(sub, o->in, "Survey file");
    sub->add_option("OUT", o->out, "Where to write the dump; - (the default) is standard output");
    sub->add_flag("--json", o->json,
                  "JSON Lines: the header, then one object per item. Text that is not UTF-8 is given with "
                  "U+FFFD for the bad bytes and, exactly, as hex in KEY_hex; a dimension not measured is null");
    return {sub, [o] { return Run(*o); }};
}

}  // namespace survey
