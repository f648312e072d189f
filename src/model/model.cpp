#include "model.h"
#include "figures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

namespace model {

const char *ErrorWords(img_errcode e, Stage stage) {
    switch (e) {
    case IMG_NONE: return "no error";
    case IMG_FILENOTFOUND: return "cannot open the file";
    case IMG_OUTOFMEMORY: return "out of memory";
    case IMG_CANTOPENOUT: return "cannot open the output file";
    case IMG_BADFORMAT:
        return stage == Stage::Open ? "not a survey file the library recognises" : "damaged or truncated data";
    case IMG_DIRECTORY: return "is a directory";
    case IMG_READERROR: return "read error";
    case IMG_WRITEERROR: return "write error";
    case IMG_TOONEW: return "the file's format version is newer than the library reads";
    }
    return "unknown error";
}

const char *ErrorCodeName(img_errcode e) {
    switch (e) {
    case IMG_NONE: return "IMG_NONE";
    case IMG_FILENOTFOUND: return "IMG_FILENOTFOUND";
    case IMG_OUTOFMEMORY: return "IMG_OUTOFMEMORY";
    case IMG_CANTOPENOUT: return "IMG_CANTOPENOUT";
    case IMG_BADFORMAT: return "IMG_BADFORMAT";
    case IMG_DIRECTORY: return "IMG_DIRECTORY";
    case IMG_READERROR: return "IMG_READERROR";
    case IMG_WRITEERROR: return "IMG_WRITEERROR";
    case IMG_TOONEW: return "IMG_TOONEW";
    }
    return "IMG_UNKNOWN";
}

std::string FormatName(int version) {
    switch (version) {
    case 0: return "3D image, early text form v0.01";
    case 1: return "3D image, version 1 (Bv0.01)";
    case -1: return "station position list";
    case -2: return "Compass plot file";
    case -3: return "CMAP station list";
    case -4: return "CMAP shot list";
    default: return "3D image, version " + std::to_string(version);
    }
}

int32_t DayNumber(time_t t) {
    int64_t s = static_cast<int64_t>(t);
    int64_t days = s / 86400 - (s % 86400 < 0 ? 1 : 0) + 25567;
    return static_cast<int32_t>(std::clamp<int64_t>(days, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::vector<std::string_view> Model::stationNames(uint32_t station) const {
    std::vector<std::string_view> out;
    if (stationName[station] == kNone) return out;
    out.push_back(name(stationName[station]));
    auto range = std::equal_range(otherNames.begin(), otherNames.end(), std::pair<uint32_t, uint32_t>{station, 0},
                                  [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto it = range.first; it != range.second; ++it) out.push_back(name(it->second));
    return out;
}

double Model::legLength(uint32_t leg) const {
    const img_point &a = positions[legEnds[2 * leg]], &b = positions[legEnds[2 * leg + 1]];
    double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::string Model::surveyName(uint32_t survey) const {
    std::vector<uint32_t> chain;
    for (uint32_t s = survey; s != 0; s = static_cast<uint32_t>(surveys[s].parent)) chain.push_back(s);
    std::string out;
    for (size_t i = chain.size(); i-- > 0;) {
        out += surveys[chain[i]].label;
        if (i) out += separator;
    }
    return out;
}

uint32_t Model::findSurvey(std::string_view fullName) const {
    uint32_t cur = 0;
    if (fullName.empty()) return 0;
    size_t start = 0;
    for (;;) {
        size_t end = fullName.find(separator, start);
        if (end == std::string_view::npos) end = fullName.size();
        std::string_view level = fullName.substr(start, end - start);
        uint32_t next = kNone;
        for (uint32_t c : surveys[cur].children)
            if (surveys[c].label == level) next = c;
        if (next == kNone) return kNone;
        cur = next;
        if (end == fullName.size()) return cur;
        start = end + 1;
    }
}

template <class V>
static size_t bytesOf(const V &v) {
    return v.capacity() * sizeof(typename V::value_type);
}

size_t Model::memoryBytes() const {
    size_t n = bytesOf(positions) + bytesOf(stationFlags) + bytesOf(stationSurvey) + bytesOf(stationName) +
               bytesOf(nameChars) + bytesOf(nameOffsets) + bytesOf(otherNames) + bytesOf(legEnds) +
               bytesOf(legFlags) + bytesOf(legStyle) + bytesOf(legSurvey) + bytesOf(legDays) +
               bytesOf(xsectStation) + bytesOf(xsectLrud) + bytesOf(xsectFlags) + bytesOf(errors) +
               bytesOf(surveys);
    for (const Survey &s : surveys) n += s.label.capacity() + bytesOf(s.children);
    return n;
}

namespace {

uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// -0.0 and 0.0 are one point.
img_point normalised(const img_point &p) { return {p.x + 0.0, p.y + 0.0, p.z + 0.0}; }

bool samePoint(const img_point &a, const img_point &b) {
    return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y) && bitsOf(a.z) == bitsOf(b.z);
}

uint64_t hashPoint(const img_point &p) {
    return mix(bitsOf(p.x) * 0x9e3779b97f4a7c15ULL ^ bitsOf(p.y) * 0xc2b2ae3d27d4eb4fULL ^
               bitsOf(p.z) * 0x165667b19e3779f9ULL);
}

size_t powerOfTwoAtLeast(size_t n) {
    size_t p = 16;
    while (p < n) p <<= 1;
    return p;
}

class Loader {
public:
    Loader(Model &m, uint64_t fileSize) : m_(m) {
        // A version 8 leg or label record with a short label delta takes some 14 to 20 bytes,
        // so this is about the number of stations of a typical file, without reserving much
        // more than the file for files of other shapes.
        size_t guess = static_cast<size_t>(std::min<uint64_t>(fileSize / 40, uint64_t{1} << 26));
        m_.positions.reserve(guess);
        m_.stationFlags.reserve(guess);
        m_.stationSurvey.reserve(guess);
        m_.stationName.reserve(guess);
        m_.nameOffsets.reserve(guess + 1);
        m_.nameChars.reserve(guess * 16);
        m_.legEnds.reserve(2 * guess);
        m_.legFlags.reserve(guess);
        m_.legStyle.reserve(guess);
        m_.legSurvey.reserve(guess);
        m_.legDays.reserve(2 * guess);
        slots_.assign(powerOfTwoAtLeast(2 * guess), kNone);
        m_.surveys.emplace_back();
    }

    void run(img *pimg);

private:
    uint32_t stationAt(const img_point &p, uint32_t survey);
    void grow();
    uint32_t child(uint32_t parent, std::string_view level);
    uint32_t surveyOf(std::string_view name);
    bool addName(std::string_view s, uint32_t &index);
    void noteDays(int32_t d1, int32_t d2);
    void finish();
    void resolveCrossSections();
    void placeUnsurveyed();

    Model &m_;
    std::vector<uint32_t> slots_;
    std::unordered_map<std::string, uint32_t> children_;
    std::string key_;
    // The survey of the previous leg and of the previous station, which the next one almost
    // always shares.
    std::string lastLegSurvey_, lastStationSurvey_;
    uint32_t lastLegSurveyIndex_ = kNone, lastStationSurveyIndex_ = kNone;
    // Names of the cross-sections, resolved to stations once every name is known.
    std::vector<char> xsectNames_;
    std::vector<uint32_t> xsectNameOffsets_{0};
};

void Loader::grow() {
    slots_.assign(slots_.size() * 2, kNone);
    size_t mask = slots_.size() - 1;
    for (uint32_t s = 0; s < m_.positions.size(); ++s) {
        size_t i = hashPoint(m_.positions[s]) & mask;
        while (slots_[i] != kNone) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

uint32_t Loader::stationAt(const img_point &p, uint32_t survey) {
    if (2 * (m_.positions.size() + 1) > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hashPoint(p) & mask;; i = (i + 1) & mask) {
        uint32_t s = slots_[i];
        if (s == kNone) {
            s = static_cast<uint32_t>(m_.positions.size());
            slots_[i] = s;
            m_.positions.push_back(p);
            m_.stationFlags.push_back(0);
            m_.stationSurvey.push_back(survey);
            m_.stationName.push_back(kNone);
            return s;
        }
        if (samePoint(m_.positions[s], p)) return s;
    }
}

uint32_t Loader::child(uint32_t parent, std::string_view level) {
    key_.assign(reinterpret_cast<const char *>(&parent), sizeof parent);
    key_.append(level);
    auto it = children_.find(key_);
    if (it != children_.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(m_.surveys.size());
    Survey s;
    s.label = std::string(level);
    s.parent = static_cast<int32_t>(parent);
    s.depth = m_.surveys[parent].depth + 1;
    m_.surveys.push_back(std::move(s));
    m_.surveys[parent].children.push_back(index);
    children_.emplace(key_, index);
    return index;
}

uint32_t Loader::surveyOf(std::string_view name) {
    uint32_t cur = 0;
    if (name.empty()) return cur;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(m_.separator, start);
        if (end == std::string_view::npos) end = name.size();
        cur = child(cur, name.substr(start, end - start));
        if (end == name.size()) return cur;
        start = end + 1;
    }
}

bool Loader::addName(std::string_view s, uint32_t &index) {
    // Name offsets are 32-bit: a file whose names add up to more stops there.
    if (m_.nameChars.size() + s.size() + 1 > std::numeric_limits<uint32_t>::max()) return false;
    index = static_cast<uint32_t>(m_.nameOffsets.size() - 1);
    m_.nameChars.insert(m_.nameChars.end(), s.begin(), s.end());
    m_.nameChars.push_back('\0');
    m_.nameOffsets.push_back(static_cast<uint32_t>(m_.nameChars.size()));
    return true;
}

void Loader::noteDays(int32_t d1, int32_t d2) {
    if (!m_.dayRange) {
        m_.dayRange.emplace(std::min(d1, d2), std::max(d1, d2));
        return;
    }
    m_.dayRange->first = std::min({m_.dayRange->first, d1, d2});
    m_.dayRange->second = std::max({m_.dayRange->second, d1, d2});
}

void Loader::run(img *pimg) {
    Model &m = m_;
    m.title = pimg->title ? pimg->title : "";
    m.datestamp = pimg->datestamp ? pimg->datestamp : "";
    if (pimg->cs) m.cs = pimg->cs;
    m.date = pimg->datestamp_numeric;
    m.version = pimg->version;
    m.separator = pimg->separator;
    m.extendedElevation = pimg->is_extended_elevation != 0;
    // Binary versions 3 to 8 name each leg's survey; other formats leave the label alone.
    const bool legLabels = pimg->version >= 3;

    img_point cur{0, 0, 0};
    bool haveCur = false;
    uint32_t curStation = kNone;
    bool runOpen = false;
    uint64_t delivered = 0;
    for (;;) {
        img_point p;
        int code = img_read_item(pimg, &p);
        if (code == IMG_ITEM_STOP) break;
        if (code == IMG_ITEM_BAD) {
            m.status.complete = false;
            m.status.stoppedAt = delivered + 1;
            m.status.code = img_errno;
            m.status.reason = ErrorWords(img_errno, Stage::Read);
            break;
        }
        ++delivered;
        switch (code) {
        case IMG_ITEM_MOVE:
            ++m.items.moves;
            cur = normalised(p);
            haveCur = true;
            curStation = kNone;
            break;
        case IMG_ITEM_LINE: {
            ++m.items.legs;
            p = normalised(p);
            if (!haveCur) {
                // A leg with nowhere to start from only sets the pen.
                cur = p;
                haveCur = true;
                curStation = kNone;
                break;
            }
            uint32_t survey = kNone;
            if (legLabels) {
                std::string_view lab = pimg->label ? pimg->label : "";
                if (lastLegSurveyIndex_ == kNone || lab != lastLegSurvey_) {
                    lastLegSurvey_.assign(lab);
                    lastLegSurveyIndex_ = surveyOf(lab);
                }
                survey = lastLegSurveyIndex_;
            }
            uint32_t from = curStation != kNone ? curStation : stationAt(cur, survey);
            uint32_t to = stationAt(p, survey);
            m.legEnds.push_back(from);
            m.legEnds.push_back(to);
            m.legFlags.push_back(static_cast<uint8_t>(pimg->flags));
            m.legStyle.push_back(pimg->style < 0 || pimg->style >= kStyleNone ? kStyleNone
                                                                                : static_cast<uint8_t>(pimg->style));
            m.legSurvey.push_back(survey);
            if (pimg->date1 == 0 && pimg->date2 == 0) {
                m.legDays.push_back(kNoDay);
                m.legDays.push_back(kNoDay);
            } else {
                int32_t d1 = DayNumber(pimg->date1), d2 = DayNumber(pimg->date2);
                m.legDays.push_back(d1);
                m.legDays.push_back(d2);
                noteDays(d1, d2);
            }
            cur = p;
            curStation = to;
            break;
        }
        case IMG_ITEM_LABEL: {
            ++m.items.labels;
            std::string_view lab = pimg->label ? pimg->label : "";
            uint32_t nameIndex;
            if (!addName(lab, nameIndex)) {
                m.status.complete = false;
                m.status.stoppedAt = delivered;
                m.status.code = IMG_OUTOFMEMORY;
                m.status.reason = ErrorWords(IMG_OUTOFMEMORY, Stage::Read);
                --m.items.labels;
                goto done;
            }
            uint32_t s = stationAt(normalised(p), kNone);
            m.stationFlags[s] |= static_cast<uint8_t>(pimg->flags);
            if (m.stationName[s] == kNone) {
                m.stationName[s] = nameIndex;
                size_t cut = lab.rfind(m.separator);
                std::string_view survey = cut == std::string_view::npos ? std::string_view{} : lab.substr(0, cut);
                if (lastStationSurveyIndex_ == kNone || survey != lastStationSurvey_) {
                    lastStationSurvey_.assign(survey);
                    lastStationSurveyIndex_ = surveyOf(survey);
                }
                m.stationSurvey[s] = lastStationSurveyIndex_;
            } else {
                m.otherNames.emplace_back(s, nameIndex);
            }
            break;
        }
        case IMG_ITEM_XSECT: {
            ++m.items.crossSections;
            std::string_view lab = pimg->label ? pimg->label : "";
            xsectNames_.insert(xsectNames_.end(), lab.begin(), lab.end());
            xsectNameOffsets_.push_back(static_cast<uint32_t>(xsectNames_.size()));
            m.xsectStation.push_back(kNone);
            m.xsectLrud.insert(m.xsectLrud.end(), {pimg->l, pimg->r, pimg->u, pimg->d});
            m.xsectFlags.push_back(0);
            if (pimg->date1 != 0 || pimg->date2 != 0) noteDays(DayNumber(pimg->date1), DayNumber(pimg->date2));
            runOpen = true;
            break;
        }
        case IMG_ITEM_XSECT_END:
            ++m.items.crossSectionEnds;
            if (runOpen) m.xsectFlags.back() |= kXsectLast;
            runOpen = false;
            break;
        case IMG_ITEM_ERROR_INFO:
            ++m.items.errorInfo;
            m.errors.push_back({pimg->n_legs, pimg->length, pimg->E, pimg->H, pimg->V});
            break;
        default:
            break;
        }
    }
done:
    // A run still open ends with the file.
    if (runOpen) m.xsectFlags.back() |= kXsectLast;
    finish();
}

void Loader::resolveCrossSections() {
    if (m_.xsectStation.empty()) return;
    // Names to stations; where two points share a name the first keeps it.
    size_t n = m_.nameCount();
    std::vector<uint32_t> table(powerOfTwoAtLeast(2 * n + 2), kNone);
    size_t mask = table.size() - 1;
    std::hash<std::string_view> h;
    std::vector<uint32_t> nameStation(n, kNone);
    for (uint32_t s = 0; s < m_.stationCount(); ++s)
        if (m_.stationName[s] != kNone) nameStation[m_.stationName[s]] = s;
    for (const auto &[s, name] : m_.otherNames) nameStation[name] = s;
    for (uint32_t i = 0; i < n; ++i) {
        std::string_view name = m_.name(i);
        size_t k = h(name) & mask;
        bool seen = false;
        for (; table[k] != kNone; k = (k + 1) & mask)
            if (m_.name(table[k]) == name) {
                seen = true;
                break;
            }
        if (!seen) table[k] = i;
    }
    for (size_t x = 0; x < m_.xsectStation.size(); ++x) {
        std::string_view name(xsectNames_.data() + xsectNameOffsets_[x], xsectNameOffsets_[x + 1] - xsectNameOffsets_[x]);
        for (size_t k = h(name) & mask; table[k] != kNone; k = (k + 1) & mask)
            if (m_.name(table[k]) == name) {
                m_.xsectStation[x] = nameStation[table[k]];
                break;
            }
    }
}

// Legs of formats that do not name their survey go to the deepest survey holding both ends;
// points no label names take the survey of their first leg.
void Loader::placeUnsurveyed() {
    auto common = [&](uint32_t a, uint32_t b) {
        if (a == kNone) return b == kNone ? 0u : b;
        if (b == kNone) return a;
        while (m_.surveys[a].depth > m_.surveys[b].depth) a = static_cast<uint32_t>(m_.surveys[a].parent);
        while (m_.surveys[b].depth > m_.surveys[a].depth) b = static_cast<uint32_t>(m_.surveys[b].parent);
        while (a != b) {
            a = static_cast<uint32_t>(m_.surveys[a].parent);
            b = static_cast<uint32_t>(m_.surveys[b].parent);
        }
        return a;
    };
    for (size_t l = 0; l < m_.legCount(); ++l)
        if (m_.legSurvey[l] == kNone)
            m_.legSurvey[l] = common(m_.stationSurvey[m_.legEnds[2 * l]], m_.stationSurvey[m_.legEnds[2 * l + 1]]);
    for (size_t l = 0; l < m_.legCount(); ++l)
        for (int e = 0; e < 2; ++e) {
            uint32_t s = m_.legEnds[2 * l + e];
            if (m_.stationSurvey[s] == kNone) m_.stationSurvey[s] = m_.legSurvey[l];
        }
    for (uint32_t &s : m_.stationSurvey)
        if (s == kNone) s = 0;
}

void Loader::finish() {
    resolveCrossSections();
    placeUnsurveyed();
    for (size_t s = 0; s < m_.stationCount(); ++s)
        if (m_.stationName[s] == kNone) m_.stationFlags[s] |= kStationUnnamed;
    std::stable_sort(m_.otherNames.begin(), m_.otherNames.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    detail::ComputeFigures(m_);
}

LoadResult LoadOpened(img *pimg, const std::string &name, const char *surveyPrefix, uint64_t size) {
    LoadResult r;
    r.model = std::make_unique<Model>();
    r.model->file = name;
    r.model->surveyFilter = surveyPrefix ? surveyPrefix : "";
    Loader loader(*r.model, size);
    loader.run(pimg);
    return r;
}

// Every item arrived but the stream reported a failure when it was closed.
void NoteCloseFailure(Model &m) {
    if (!m.status.complete) return;
    m.status.complete = false;
    m.status.stoppedAt = m.items.total() + 1;
    m.status.code = img_errno;
    m.status.reason = ErrorWords(img_errno, Stage::Read);
}

uint64_t sizeOf(FILE *f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

LoadResult Load(const std::string &path, const char *surveyPrefix) {
    LoadResult r;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        r.error.code = IMG_FILENOTFOUND;
        r.error.reason = errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
        return r;
    }
    // The library would read a directory as an empty file.
    if (S_ISDIR(st.st_mode)) {
        r.error.code = IMG_DIRECTORY;
        r.error.reason = ErrorWords(IMG_DIRECTORY, Stage::Open);
        return r;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        r.error.code = IMG_FILENOTFOUND;
        r.error.reason = errno == EACCES ? "permission denied" : std::strerror(errno);
        return r;
    }
    uint64_t size = sizeOf(f);
    img *pimg = img_read_stream_survey(f, std::fclose, path.c_str(), surveyPrefix);
    if (!pimg) {
        r.error.code = img_errno;
        r.error.reason = ErrorWords(img_errno, Stage::Open);
        return r;
    }
    r = LoadOpened(pimg, path, surveyPrefix, size);
    if (!img_close(pimg)) NoteCloseFailure(*r.model);
    return r;
}

LoadResult LoadStream(FILE *stream, const std::string &name, const char *surveyPrefix) {
    LoadResult r;
    if (!stream) {
        r.error.code = IMG_FILENOTFOUND;
        r.error.reason = ErrorWords(IMG_FILENOTFOUND, Stage::Open);
        return r;
    }
    uint64_t size = sizeOf(stream);
    img *pimg = img_read_stream_survey(stream, nullptr, name.c_str(), surveyPrefix);
    if (!pimg) {
        r.error.code = img_errno;
        r.error.reason = ErrorWords(img_errno, Stage::Open);
        return r;
    }
    r = LoadOpened(pimg, name, surveyPrefix, size);
    if (!img_close(pimg)) NoteCloseFailure(*r.model);
    return r;
}

}  // namespace model
