#include "model.h"
#include "figures.h"
#include "load_settings.h"
#include "names.h"
#include "read_ahead.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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
    switch (img_format_of(version)) {
    case IMG_FORMAT_POS: return "station position list";
    case IMG_FORMAT_PLT: return "Compass plot file";
    case IMG_FORMAT_CMAP_STATIONS: return "CMAP station list";
    case IMG_FORMAT_CMAP_SHOTS: return "CMAP shot list";
    case IMG_FORMAT_3D: break;
    }
    if (version == 0) return "3D image, early text form v0.01";
    if (version == 1) return "3D image, version 1 (Bv0.01)";
    return "3D image, version " + std::to_string(version);
}

int32_t DayNumber(time_t t) {
    int64_t s = static_cast<int64_t>(t);
    int64_t days = s / 86400 - (s % 86400 < 0 ? 1 : 0) + 25567;
    return static_cast<int32_t>(std::clamp<int64_t>(days, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::vector<std::string> Model::stationNames(uint32_t station) const {
    std::vector<std::string> out;
    if (stationName[station] == kNone) return out;
    out.push_back(name(stationName[station]));
    auto range = std::equal_range(otherNames.begin(), otherNames.end(), std::pair<uint32_t, uint32_t>{station, 0},
                                  [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto it = range.first; it != range.second; ++it) out.push_back(name(it->second));
    return out;
}

double Model::legLength(uint32_t leg) const {
    return Distance(positions[legEnds[2 * leg]], positions[legEnds[2 * leg + 1]]);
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
        for (uint32_t c : children(cur))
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
    size_t n = positions.bytes() + bytesOf(stationFlags) + bytesOf(stationSurvey) + bytesOf(stationName) +
               bytesOf(nameChars) + bytesOf(nameOffsets) + bytesOf(nameSurvey) + bytesOf(otherNames) + bytesOf(legEnds) +
               bytesOf(legFlags) + bytesOf(legStyle) + bytesOf(legSurvey) + bytesOf(legDays) +
               bytesOf(xsectStation) + bytesOf(xsectName) + xsectLrud.bytes() + bytesOf(xsectFlags) + bytesOf(errors) +
               bytesOf(surveys);
    n += bytesOf(surveyChildren);
    for (const Survey &s : surveys) n += s.label.capacity();
    return n;
}

namespace {

using detail::Filled;
using detail::LoadThreading;
using detail::ReadAhead;

#ifdef VORDA_HAVE_GETLOADAVG
// The processors this process may run on: its affinity where the system gives it, since a
// process pinned to a few of the machine's processors can use only those.
unsigned Processors() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}
#endif

bool SpareProcessor() {
#ifdef VORDA_HAVE_GETLOADAVG
    double load = 0;
    const unsigned processors = Processors();
    return processors > 1 && getloadavg(&load, 1) == 1 && load + 1 < processors;
#else
    return false;
#endif
}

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

// Survey names to survey indices: open addressing over one character pool. A key is a level
// under a parent survey, or a full name under kNone.
class NameTable {
public:
    NameTable() : slots_(64, kEmpty) {}
    uint32_t find(uint32_t parent, std::string_view name, uint64_t h) const {
        size_t mask = slots_.size() - 1;
        // Each slot keeps the top of its entry's hash beside the entry's number, so that the
        // entries of other names are rarely looked at.
        for (size_t i = h & mask; slots_[i] != kEmpty; i = (i + 1) & mask) {
            if ((slots_[i] & ~indexBits()) != tagOf(h)) continue;
            const uint32_t k = slots_[i] & indexBits();
            if (entries_[k].parent == parent && key(k) == name) return entries_[k].value;
        }
        return kNone;
    }
    // Returns the entry's number, for key.
    uint32_t insert(uint32_t parent, std::string_view name, uint64_t h, uint32_t value) {
        if (2 * (entries_.size() + 1) > slots_.size()) {
            slots_.assign(slots_.size() * 2, kEmpty);
            for (uint32_t k = 0; k < entries_.size(); ++k) place(k, hash(entries_[k].parent, key(k)));
        }
        entries_.push_back({pool_.size(), static_cast<uint32_t>(name.size()), parent, value});
        pool_.insert(pool_.end(), name.begin(), name.end());
        const uint32_t k = static_cast<uint32_t>(entries_.size() - 1);
        place(k, h);
        return k;
    }
    // The name an entry was put in with.
    std::string_view key(uint32_t k) const { return {pool_.data() + entries_[k].at, entries_[k].len}; }
    static uint64_t hash(uint32_t parent, std::string_view name) {
        return std::hash<std::string_view>{}(name) ^ mix(parent + 0x9e3779b97f4a7c15ULL);
    }

private:
    // The hash is not kept: a slot holds its upper half, and a table that grows hashes again.
    // (A level is at most one label long, and labels are shorter than 4 GiB.)
    struct Entry {
        size_t at;
        uint32_t len, parent, value;
    };
    void place(uint32_t k, uint64_t h) {
        size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        slots_[i] = tagOf(h) | k;
    }
    // A slot of 32 bits: the entry's number in the bits that number the slots (the table is at
    // most half full, so the number's top bit is clear and no slot is kEmpty), the top of the
    // hash in the others.
    uint32_t indexBits() const { return static_cast<uint32_t>(slots_.size() - 1); }
    uint32_t tagOf(uint64_t h) const { return static_cast<uint32_t>(h >> 32) & ~indexBits(); }
    static constexpr uint32_t kEmpty = ~uint32_t{0};
    std::vector<uint32_t> slots_;
    std::vector<Entry> entries_;
    std::vector<char> pool_;
};

class Loader {
public:
    Loader(Model &m, uint64_t fileSize) : m_(m), fileSize_(fileSize) {
        // A version 8 leg or label record with a short label delta takes some 14 to 20 bytes,
        // so this is about the number of stations of a typical file, without reserving much
        // more than the file for files of other shapes.
        size_t guess = static_cast<size_t>(std::min<uint64_t>(fileSize / 32, uint64_t{1} << 26));
        m_.positions.reserve(guess);
        m_.stationFlags.reserve(guess);
        m_.stationSurvey.reserve(guess);
        m_.stationName.reserve(guess);
        m_.nameOffsets.reserve(guess + 1);
        m_.nameSurvey.reserve(guess);
        // Own levels: most are a few characters.
        nameSlack_ = guess * 8;
        m_.nameChars.reserve(nameSlack_);
        m_.legEnds.reserve(2 * guess);
        m_.legFlags.reserve(guess);
        m_.legStyle.reserve(guess);
        m_.legSurvey.reserve(guess);
        m_.legDays.reserve(2 * guess);
        // A cross-section's record is shorter than a leg's, so this may be too few; but the
        // memory reserved and never used is only mapped, while growing copies what was read.
        m_.xsectStation.reserve(guess);
        m_.xsectName.reserve(guess);
        m_.xsectLrud.reserve(4 * guess);
        m_.xsectFlags.reserve(guess);
        nameStation_.reserve(guess);
        // Three quarters full at the guess: a file of more stations grows it.
        slots_.reset(std::max<size_t>(64, guess + guess / 3 + 1));
        // Caves of many small surveys have a survey for some twenty stations.
        m_.surveys.reserve(guess / 16 + 1);
        m_.surveys.emplace_back();
    }

    void run(img *pimg);

private:
    // One item as the library delivered it, waiting in a batch.
    struct Pending {
        int code;
        int flags;
        int style;  // legs; the leg count of error information
        img_point p;
        uint64_t hash;
        time_t date1, date2;
        double v[4];  // l r u d; length E H V
        size_t labelAt, labelLen;
    };
    // Items read in one go, with their labels one after another. (A line of its own for each, so
    // that the block being filled and the one being taken share none.)
    struct alignas(64) Block {
        std::vector<Pending> items;
        size_t n = 0;
        std::string labels;
        // The block ends the file: at its end (IMG_ITEM_STOP) or a failure (IMG_ITEM_BAD).
        bool end = false;
        int last = IMG_ITEM_STOP;
        img_errcode failure = IMG_NONE;
        // The last item's label is the library's, until the next read (and the handle is not
        // looked at while another thread reads on).
        bool held = false;
        const char *libraryLabel = nullptr;
    };
    // Items are taken from the library a batch at a time so that the station table can be
    // fetched for all the batch's points at once.
    static constexpr size_t kBatch = 64;
    // Read on a thread of its own, blocks are larger (LoadSettings), so that the threads meet
    // rarely, and few, so that the memory in flight stays small.
    static constexpr size_t kBlocksAhead = 3, kBlockLabels = 1 << 20;
    // A label longer than this ends its block and is taken from the library's buffer, which
    // holds it until the next read, so that a huge name is not held once more in the block.
    static constexpr size_t kLongLabel = 64 << 10, kInLibrary = ~size_t{0};
    // Reads items into b, up to its size.
    Filled fill(img *pimg, Block &b);
    // Takes b's items; false when the load stops there (at the end of the file or short of it).
    bool takeBlock(const Block &b);
    bool take(const Pending &it, std::string_view label);

    uint32_t stationAt(const img_point &p, uint64_t hash, uint32_t survey);
    uint32_t labelledStation(const img_point &p, uint64_t hash);
    void grow();
    uint32_t child(uint32_t parent, std::string_view level);
    uint32_t surveyOf(std::string_view name, uint32_t previous, std::string_view previousName);
    // The survey of name, looked up after previous, the survey of previousName (kNone for none).
    uint32_t surveyAfter(std::vector<uint32_t> &after, uint32_t previous, std::string_view previousName,
                         std::string_view name);
    // The survey of a name a level below previousName or some levels above it, found from
    // previous; kNone for a name of another kind.
    uint32_t surveyNear(std::string_view name, uint32_t previous, std::string_view previousName);
    std::string_view fullName(uint32_t survey) const;
    bool roomForName(size_t size) const;
    // Adds a name as its own level under a survey (or whole under kNone): its index.
    uint32_t addName(std::string_view level, uint32_t survey);
    // The survey of that full name if the tree has it, else kNone; the root for "".
    uint32_t knownSurvey(std::string_view name) const;
    // Whether name i is the text last given to matchName: the text split once as names are kept,
    // its survey looked up only when it differs from the one before (cross-sections follow the
    // labels, mostly survey by survey), so that each name tried costs a compare or two.
    void matchName(std::string_view text);
    bool nameMatches(uint32_t i) const {
        const uint32_t survey = m_.nameSurvey[i];
        if (survey == kNone) return m_.nameLevel(i) == matchText_;
        return survey == matchSurvey_ && m_.nameLevel(i) == matchLevel_;
    }
    std::string_view matchText_, matchLevel_;
    std::string matchPrefix_;
    uint32_t matchSurvey_ = kNone;
    bool matchPrefixKnown_ = false;
    void noteDays(int32_t d1, int32_t d2);
    void finish();
    void resolveCrossSections();
    void placeUnsurveyed();

    Model &m_;
    uint64_t fileSize_;
    bool legLabels_ = false;
    // What the reading alone uses, apart from what the items' taking writes, so that a thread
    // that reads does not share its cache lines with the one that takes.
    struct alignas(64) Reading {
        // One point for every read: the text readers give the leg after a station label at the
        // label's point by leaving the point as it was.
        img_point p{0, 0, 0};
        bool legLabels = false;
    };
    Reading reading_;
    // Room for names that the file's size foretells.
    size_t nameSlack_ = 0;
    // The pen: the point the next leg starts from, and its station once it has one.
    img_point cur_{0, 0, 0};
    uint64_t curHash_ = 0;
    bool haveCur_ = false;
    uint32_t curStation_ = kNone;
    bool runOpen_ = false;
    // The station table: each slot of 32 bits holds a station index and, in the bits the index
    // does not need, the top of its hash. It is up to three quarters full and of any size, so
    // that it is sized from the file with little to spare: the lower half of the hash, scaled to
    // the size, gives the first slot.
    // A slot holds the station index plus one, so that an empty slot is zero and the table can
    // come zeroed from calloc: the system maps a large one lazily, and a file whose size promises
    // stations that never come (one huge line, say) costs no memory for them.
    static constexpr uint32_t kEmptySlot = 0;
    class Slots {
    public:
        void reset(size_t n) {
            p_.reset(static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t))));
            if (!p_) throw std::bad_alloc();
            n_ = n;
            // An index plus one is at most the size; the bits above it are the tag's.
            unsigned bits = 0;
            while (bits < 32 && (uint64_t{1} << bits) <= n) ++bits;
            tagBits_ = bits >= 32 ? 0 : ~uint32_t{0} << bits;
        }
        void release() { p_.reset(); n_ = 0; }
        size_t size() const { return n_; }
        uint32_t &operator[](size_t i) { return p_[i]; }
        uint32_t tagOf(uint64_t hash) const { return static_cast<uint32_t>(hash >> 32) & tagBits_; }
        uint32_t slotFor(uint64_t hash, uint32_t station) const { return tagOf(hash) | (station + 1); }
        bool tagged(uint32_t slot, uint64_t hash) const { return (slot & tagBits_) == tagOf(hash); }
        uint32_t stationIn(uint32_t slot) const { return (slot & ~tagBits_) - 1; }
    private:
        struct Free { void operator()(uint32_t *p) const { std::free(p); } };
        std::unique_ptr<uint32_t[], Free> p_;
        size_t n_ = 0;
        uint32_t tagBits_ = 0;
    };
    Slots slots_;
    size_t slotOf(uint64_t hash) const { return static_cast<size_t>(((hash & 0xffffffffu) * slots_.size()) >> 32); }
    size_t nextSlot(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    NameTable surveyNames_;
    // The survey of the previous leg and of the previous station, which the next one almost
    // always shares.
    std::string lastLegSurvey_, lastStationSurvey_;
    uint32_t lastLegSurveyIndex_ = kNone, lastStationSurveyIndex_ = kNone;
    // Legs and labels go from survey to survey in about the same order each time the file
    // passes over them: the survey that came after one last time, among legs or labels, is
    // tried before the name is hashed.
    std::vector<uint32_t> surveyAfter_;
    // The full name each survey was looked up by: its entry in surveyNames_, or kNone.
    static constexpr size_t kKeptFullName = 4096;
    std::vector<uint32_t> fullNames_;
    // Files label their stations in about the order the legs reached them: the next label is
    // looked for just after the last one before the points are hashed.
    uint32_t nextLabelled_ = 0;
    // The station each name labels, in name order.
    std::vector<uint32_t> nameStation_;
    // Cross-sections mostly follow the order of the labels: the names after the previous
    // cross-section's are tried first, and a table of every name is built only when that fails.
    // (Where two points share a name this can tie the cross-section to the later one.) A
    // cross-section is tied as it comes while the names tried are already known; from the
    // first that is not, the rest wait for the end, with their names kept. Each is kept as the
    // bytes it shares with the one before and the rest, as the file gives labels: the names of a
    // chain of thousands of levels would grow with the square of the depth.
    uint32_t xsectNext_ = 0, xsectWindow_ = 1024, xsectMisses_ = 0;
    size_t xsectDeferredFrom_ = kNotDeferred;
    static constexpr size_t kNotDeferred = ~size_t{0};
    std::vector<char> xsectNames_;
    std::vector<uint32_t> xsectNameOffsets_{0}, xsectNameShared_;
    std::string xsectLastName_;
};

void Loader::grow() {
    slots_.reset(slots_.size() * 2);
    for (uint32_t s = 0; s < m_.positions.size(); ++s) {
        uint64_t h = hashPoint(m_.positions[s]);
        size_t i = slotOf(h);
        while (slots_[i] != kEmptySlot) i = nextSlot(i);
        slots_[i] = slots_.slotFor(h, s);
    }
}

uint32_t Loader::stationAt(const img_point &p, uint64_t hash, uint32_t survey) {
    if (4 * (m_.positions.size() + 1) > 3 * slots_.size()) grow();
    for (size_t i = slotOf(hash);; i = nextSlot(i)) {
        uint32_t slot = slots_[i];
        if (slot == kEmptySlot) {
            uint32_t s = static_cast<uint32_t>(m_.positions.size());
            slots_[i] = slots_.slotFor(hash, s);
            m_.positions.push_back(p);
            m_.stationFlags.push_back(0);
            m_.stationSurvey.push_back(survey);
            m_.stationName.push_back(kNone);
            return s;
        }
        // The top of the hash is kept in the slot, so that a slot of another point rarely
        // costs a look at that point.
        if (slots_.tagged(slot, hash)) {
            uint32_t s = slots_.stationIn(slot);
            if (samePoint(m_.positions[s], p)) return s;
        }
    }
}

uint32_t Loader::labelledStation(const img_point &p, uint64_t hash) {
    const size_t n = m_.positions.size();
    for (size_t s = nextLabelled_; s < n && s < nextLabelled_ + size_t{4}; ++s)
        if (samePoint(m_.positions[s], p)) {
            nextLabelled_ = static_cast<uint32_t>(s + 1);
            return static_cast<uint32_t>(s);
        }
    uint32_t s = stationAt(p, hash, kNone);
    nextLabelled_ = s + 1;
    return s;
}

uint32_t Loader::child(uint32_t parent, std::string_view level) {
    uint64_t h = NameTable::hash(parent, level);
    uint32_t found = surveyNames_.find(parent, level, h);
    if (found != kNone) return found;
    uint32_t index = static_cast<uint32_t>(m_.surveys.size());
    Survey s;
    s.label = std::string(level);
    s.parent = static_cast<int32_t>(parent);
    s.depth = m_.surveys[parent].depth + 1;
    m_.surveys.push_back(std::move(s));
    surveyNames_.insert(parent, level, h, index);
    return index;
}

uint32_t Loader::surveyNear(std::string_view name, uint32_t previous, std::string_view previousName) {
    const char sep = m_.separator;
    const size_t n = previousName.size();
    // (The root's name is no level: a name that starts with the separator has an empty one.)
    if (previous != 0 && name.size() > n && name[n] == sep && name.substr(0, n) == previousName) {
        const std::string_view level = name.substr(n + 1);
        if (level.find(sep) == std::string_view::npos) return child(previous, level);
    } else if (n > name.size() && previousName[name.size()] == sep && previousName.substr(0, name.size()) == name) {
        uint32_t s = previous;
        for (size_t up = static_cast<size_t>(std::count(previousName.begin() + static_cast<std::ptrdiff_t>(name.size()),
                                                        previousName.end(), sep));
             up > 0; --up)
            s = static_cast<uint32_t>(m_.surveys[s].parent);
        return s;
    }
    return kNone;
}

uint32_t Loader::surveyOf(std::string_view name, uint32_t previous, std::string_view previousName) {
    if (name.empty()) return 0;
    // A long name is not kept (below), so it would be walked level by level each time; in a chain
    // of thousands of levels that each hold legs or stations it is most often a level below or
    // above the name looked up before it.
    if (name.size() > kKeptFullName && previous != kNone)
        if (uint32_t near = surveyNear(name, previous, previousName); near != kNone) return near;
    uint64_t h = NameTable::hash(kNone, name);
    uint32_t found = surveyNames_.find(kNone, name, h);
    if (found != kNone) return found;
    uint32_t cur = 0;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(m_.separator, start);
        if (end == std::string_view::npos) end = name.size();
        cur = child(cur, name.substr(start, end - start));
        if (end == name.size()) break;
        start = end + 1;
    }
    // A long name is found by its levels each time rather than kept: a chain of thousands of
    // levels that each hold legs would keep names that grow with the square of the depth.
    if (name.size() > kKeptFullName) return cur;
    const uint32_t entry = surveyNames_.insert(kNone, name, h, cur);
    if (fullNames_.size() <= cur) fullNames_.resize(m_.surveys.size(), kNone);
    fullNames_[cur] = entry;
    return cur;
}

std::string_view Loader::fullName(uint32_t survey) const {
    if (survey >= fullNames_.size() || fullNames_[survey] == kNone) return {};
    return surveyNames_.key(fullNames_[survey]);
}

uint32_t Loader::surveyAfter(std::vector<uint32_t> &after, uint32_t previous, std::string_view previousName,
                             std::string_view name) {
    if (previous < after.size()) {
        uint32_t next = after[previous];
        // The root has no name to compare, and is found at once without a hash.
        if (next != kNone && next != 0 && fullName(next) == name) return next;
    }
    uint32_t s = surveyOf(name, previous, previousName);
    if (previous != kNone) {
        if (after.size() <= previous) after.resize(m_.surveys.size(), kNone);
        after[previous] = s;
    }
    return s;
}

bool Loader::roomForName(size_t size) const {
    // Name offsets are 32-bit: a file whose names add up to more stops there.
    return m_.nameChars.size() + size + 1 <= std::numeric_limits<uint32_t>::max();
}

uint32_t Loader::addName(std::string_view level, uint32_t survey) {
    uint32_t index = static_cast<uint32_t>(m_.nameOffsets.size() - 1);
    // Room for the name and its NUL at once, and for the rest of the names as the file's size
    // foretells them: a huge name is then copied once, not twice.
    size_t need = m_.nameChars.size() + level.size() + 1;
    if (need > m_.nameChars.capacity()) m_.nameChars.reserve(std::max(need + nameSlack_, m_.nameChars.capacity() * 2));
    m_.nameChars.insert(m_.nameChars.end(), level.begin(), level.end());
    m_.nameChars.push_back('\0');
    m_.nameOffsets.push_back(static_cast<uint32_t>(m_.nameChars.size()));
    m_.nameSurvey.push_back(survey);
    return index;
}

void Loader::matchName(std::string_view text) {
    matchText_ = text;
    const size_t cut = text.rfind(m_.separator);
    if (cut == std::string_view::npos) {
        matchSurvey_ = kNone, matchLevel_ = {};
        return;
    }
    const std::string_view prefix = text.substr(0, cut);
    matchLevel_ = text.substr(cut + 1);
    // A survey made since is looked up again: only a known one is kept.
    if (!matchPrefixKnown_ || prefix != matchPrefix_) {
        matchSurvey_ = knownSurvey(prefix);
        matchPrefixKnown_ = matchSurvey_ != kNone;
        matchPrefix_.assign(prefix);
    }
}

uint32_t Loader::knownSurvey(std::string_view name) const {
    if (name.empty()) return 0;
    uint32_t found = surveyNames_.find(kNone, name, NameTable::hash(kNone, name));
    if (found != kNone) return found;
    uint32_t cur = 0;
    for (size_t start = 0;;) {
        size_t end = name.find(m_.separator, start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view level = name.substr(start, end - start);
        cur = surveyNames_.find(cur, level, NameTable::hash(cur, level));
        if (cur == kNone || end == name.size()) return cur;
        start = end + 1;
    }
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
    legLabels_ = pimg->version >= 3;
    reading_.legLabels = legLabels_;

    // Large files are read on a thread of their own while the items read before are taken.
    bool done = false;
    if (LoadThreading().readAhead && fileSize_ >= LoadThreading().readAheadFrom &&
        (!LoadThreading().onlyWithSpareProcessor || SpareProcessor())) {
        ReadAhead<Block> ahead(kBlocksAhead);
        for (size_t i = 0; i < ahead.size(); ++i) ahead.block(i).items.resize(LoadThreading().blockItems);
        if (ahead.start([this, pimg](Block &b) { return fill(pimg, b); }, LoadThreading().failThreadStart)) {
            for (bool more = true; more;) {
                Block &b = ahead.next();
                more = takeBlock(b);
                ahead.release();
            }
            done = true;
        }
    }
    if (!done) {
        Block b;
        b.items.resize(kBatch);
        while (fill(pimg, b), takeBlock(b)) {
        }
    }
    // A run still open ends with the file.
    if (runOpen_) m.xsectFlags.back() |= kXsectLast;
    finish();
}

Filled Loader::fill(img *pimg, Block &b) {
    b.n = 0;
    b.last = IMG_ITEM_STOP;
    b.failure = IMG_NONE;
    b.end = b.held = false;
    b.labels.clear();
    img_point &p = reading_.p;
    while (b.n < b.items.size() && !b.held && b.labels.size() < kBlockLabels) {
        Pending &it = b.items[b.n];
        int code = img_read_item(pimg, &p);
        if (code < 0) {
            b.last = code;
            b.failure = img_errno;
            b.end = true;
            return Filled::Last;
        }
        it.code = code;
        it.p = normalised(p);
        if (code == IMG_ITEM_LINE || code == IMG_ITEM_MOVE || code == IMG_ITEM_LABEL) it.hash = hashPoint(it.p);
        it.flags = pimg->flags;
        it.labelAt = b.labels.size();
        it.labelLen = 0;
        if ((code == IMG_ITEM_LINE && reading_.legLabels) || code == IMG_ITEM_LABEL || code == IMG_ITEM_XSECT) {
            const char *lab = pimg->label ? pimg->label : "";
            size_t len = std::strlen(lab);
            it.labelLen = len;
            if (len > kLongLabel)
                it.labelAt = kInLibrary, b.held = true, b.libraryLabel = lab;
            else
                b.labels.append(lab, len);
        }
        switch (code) {
        case IMG_ITEM_LINE:
            it.style = pimg->style;
            it.date1 = pimg->date1;
            it.date2 = pimg->date2;
            break;
        case IMG_ITEM_XSECT:
            it.date1 = pimg->date1;
            it.date2 = pimg->date2;
            it.v[0] = pimg->l, it.v[1] = pimg->r, it.v[2] = pimg->u, it.v[3] = pimg->d;
            break;
        case IMG_ITEM_ERROR_INFO:
            it.style = pimg->n_legs;
            it.v[0] = pimg->length, it.v[1] = pimg->E, it.v[2] = pimg->H, it.v[3] = pimg->V;
            break;
        default:
            break;
        }
        ++b.n;
    }
    return b.held ? Filled::Held : Filled::More;
}

bool Loader::takeBlock(const Block &b) {
    Model &m = m_;
    // The station table is fetched for a batch of points at once: one item at a time, each
    // lookup would wait for memory on its own.
    for (size_t from = 0; from < b.n; from += kBatch) {
        const size_t to = std::min(b.n, from + kBatch);
        size_t guess = nextLabelled_;
        for (size_t i = from; i < to; ++i) {
            const Pending &it = b.items[i];
            if (it.code == IMG_ITEM_LINE || it.code == IMG_ITEM_MOVE || it.code == IMG_ITEM_LABEL) {
                // A label at the next station in order needs no lookup.
                if (it.code == IMG_ITEM_LABEL && guess < m.positions.size() && samePoint(m.positions[guess], it.p)) {
                    ++guess;
                    continue;
                }
                __builtin_prefetch(&slots_[slotOf(it.hash)]);
            }
        }
        for (size_t i = from; i < to; ++i) {
            const Pending &it = b.items[i];
            const char *lab = it.labelAt == kInLibrary ? b.libraryLabel : b.labels.data() + it.labelAt;
            if (!take(it, std::string_view(lab, it.labelLen))) {
                m.status.complete = false;
                m.status.stoppedAt = m.items.total() + 1;
                m.status.code = IMG_OUTOFMEMORY;
                m.status.reason = ErrorWords(IMG_OUTOFMEMORY, Stage::Read);
                return false;
            }
        }
    }
    if (b.last == IMG_ITEM_BAD) {
        m.status.complete = false;
        m.status.stoppedAt = m.items.total() + 1;
        m.status.code = b.failure;
        m.status.reason = ErrorWords(b.failure, Stage::Read);
        return false;
    }
    return !b.end;
}

bool Loader::take(const Pending &it, std::string_view lab) {
    Model &m = m_;
    switch (it.code) {
    case IMG_ITEM_MOVE:
        ++m.items.moves;
        cur_ = it.p;
        haveCur_ = true;
        curStation_ = kNone;
        curHash_ = it.hash;
        break;
    case IMG_ITEM_LINE: {
        if (!haveCur_) {
            // A leg with nowhere to start from only sets the pen.
            ++m.items.legs;
            cur_ = it.p;
            haveCur_ = true;
            curStation_ = kNone;
            curHash_ = it.hash;
            break;
        }
        ++m.items.legs;
        uint32_t survey = kNone;
        if (legLabels_) {
            if (lastLegSurveyIndex_ == kNone || lab != lastLegSurvey_) {
                lastLegSurveyIndex_ = surveyAfter(surveyAfter_, lastLegSurveyIndex_, lastLegSurvey_, lab);
                lastLegSurvey_.assign(lab);
            }
            survey = lastLegSurveyIndex_;
        }
        uint32_t from = curStation_ != kNone ? curStation_ : stationAt(cur_, curHash_, survey);
        uint32_t to = stationAt(it.p, it.hash, survey);
        m.legEnds.push_back(from);
        m.legEnds.push_back(to);
        m.legFlags.push_back(static_cast<uint8_t>(it.flags));
        m.legStyle.push_back(it.style < 0 || it.style >= kStyleNone ? kStyleNone : static_cast<uint8_t>(it.style));
        m.legSurvey.push_back(survey);
        // The leg's own figures while its ends are at hand; legs of no survey yet are added
        // once they have one.
        if (survey != kNone) detail::AddOwnLeg(m.surveys[survey], static_cast<uint8_t>(it.flags), Distance(cur_, it.p));
        if (it.date1 == 0 && it.date2 == 0) {
            m.legDays.push_back(kNoDay);
            m.legDays.push_back(kNoDay);
        } else {
            int32_t d1 = DayNumber(it.date1), d2 = DayNumber(it.date2);
            m.legDays.push_back(d1);
            m.legDays.push_back(d2);
            noteDays(d1, d2);
        }
        cur_ = it.p;
        curStation_ = to;
        break;
    }
    case IMG_ITEM_LABEL: {
        const size_t cut = lab.rfind(m.separator);
        const std::string_view survey = cut == std::string_view::npos ? std::string_view{} : lab.substr(0, cut);
        if (!roomForName(lab.size() - survey.size())) return false;
        ++m.items.labels;
        uint32_t s = labelledStation(it.p, it.hash);
        nameStation_.push_back(s);
        m.stationFlags[s] |= static_cast<uint8_t>(it.flags);
        // A name is kept as its survey and own level where its survey is in the tree: always
        // for a point's first name, which makes the survey; a further name only names one.
        uint32_t nameSurvey = kNone;
        if (m.stationName[s] == kNone) {
            if (lastStationSurveyIndex_ == kNone || survey != lastStationSurvey_) {
                lastStationSurveyIndex_ = surveyAfter(surveyAfter_, lastStationSurveyIndex_, lastStationSurvey_, survey);
                lastStationSurvey_.assign(survey);
            }
            m.stationSurvey[s] = lastStationSurveyIndex_;
            if (cut != std::string_view::npos) nameSurvey = lastStationSurveyIndex_;
        } else if (cut != std::string_view::npos) {
            nameSurvey = knownSurvey(survey);
        }
        const uint32_t nameIndex = addName(nameSurvey == kNone ? lab : lab.substr(cut + 1), nameSurvey);
        if (m.stationName[s] == kNone)
            m.stationName[s] = nameIndex;
        else
            m.otherNames.emplace_back(s, nameIndex);
        break;
    }
    case IMG_ITEM_XSECT: {
        ++m.items.crossSections;
        uint32_t station = kNone, name = kNone;
        if (xsectDeferredFrom_ == kNotDeferred) {
            const uint32_t known = static_cast<uint32_t>(m.nameCount());
            uint32_t found = kNone;
            uint32_t i = xsectNext_;
            matchName(lab);
            for (; i < known && i - xsectNext_ < xsectWindow_; ++i)
                if (nameMatches(i)) {
                    found = i;
                    break;
                }
            if (found != kNone) {
                station = nameStation_[found];
                name = found;
                xsectNext_ = found + 1;
            } else {
                xsectDeferredFrom_ = m.xsectStation.size();
            }
        }
        if (xsectDeferredFrom_ != kNotDeferred) {
            const size_t shared = static_cast<size_t>(
                std::mismatch(lab.begin(), lab.end(), xsectLastName_.begin(), xsectLastName_.end()).first - lab.begin());
            xsectNames_.insert(xsectNames_.end(), lab.begin() + static_cast<std::ptrdiff_t>(shared), lab.end());
            xsectNameOffsets_.push_back(static_cast<uint32_t>(xsectNames_.size()));
            xsectNameShared_.push_back(static_cast<uint32_t>(shared));
            xsectLastName_.assign(lab);
        }
        m.xsectStation.push_back(station);
        m.xsectName.push_back(name);
        m.xsectLrud.append(it.v);
        m.xsectFlags.push_back(0);
        if (it.date1 != 0 || it.date2 != 0) noteDays(DayNumber(it.date1), DayNumber(it.date2));
        runOpen_ = true;
        break;
    }
    case IMG_ITEM_XSECT_END:
        ++m.items.crossSectionEnds;
        if (runOpen_) m.xsectFlags.back() |= kXsectLast;
        runOpen_ = false;
        break;
    case IMG_ITEM_ERROR_INFO:
        ++m.items.errorInfo;
        m.errors.push_back({it.style, it.v[0], it.v[1], it.v[2], it.v[3], static_cast<uint32_t>(m.legFlags.size())});
        break;
    default:
        break;
    }
    return true;
}

void Loader::resolveCrossSections() {
    if (xsectDeferredFrom_ == kNotDeferred) return;
    const size_t n = m_.nameCount();
    std::vector<uint32_t> table;
    size_t mask = 0;
    const detail::NameHashes hashes(m_);
    // Linear probing without removal meets equal names in the order they were put in, so a
    // lookup finds the first point of a name without any check while building.
    auto build = [&] {
        table.assign(powerOfTwoAtLeast(2 * n + 2), kNone);
        mask = table.size() - 1;
        for (uint32_t i = 0; i < n; ++i) {
            size_t k = hashes.name(i) & mask;
            while (table[k] != kNone) k = (k + 1) & mask;
            table[k] = i;
        }
    };
    uint32_t &next = xsectNext_;
    // The look ahead is wide until it has failed a few times; then the table serves.
    uint32_t &window = xsectWindow_, &misses = xsectMisses_;
    std::string name;
    for (size_t x = xsectDeferredFrom_; x < m_.xsectStation.size(); ++x) {
        const size_t k = x - xsectDeferredFrom_;
        name.resize(xsectNameShared_[k]);
        name.append(xsectNames_.data() + xsectNameOffsets_[k], xsectNameOffsets_[k + 1] - xsectNameOffsets_[k]);
        uint32_t found = kNone;
        for (uint32_t i = next; i < n && i - next < window; ++i)
            if (m_.nameIs(i, name)) {
                found = i;
                break;
            }
        if (found == kNone && ++misses == 16) window = 4;
        if (found == kNone) {
            if (table.empty()) build();
            for (size_t j = detail::NameHashes::text(name) & mask; table[j] != kNone; j = (j + 1) & mask)
                if (m_.nameIs(table[j], name)) {
                    found = table[j];
                    break;
                }
        }
        if (found != kNone) {
            m_.xsectStation[x] = nameStation_[found];
            m_.xsectName[x] = found;
            next = found + 1;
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
    for (uint32_t l = 0; l < m_.legCount(); ++l)
        if (m_.legSurvey[l] == kNone) {
            m_.legSurvey[l] = common(m_.stationSurvey[m_.legEnds[2 * l]], m_.stationSurvey[m_.legEnds[2 * l + 1]]);
            detail::AddOwnLeg(m_.surveys[m_.legSurvey[l]], m_.legFlags[l], m_.legLength(l));
        }
    // Where every point has a name, as in most files, no leg needs to be looked at.
    if (std::find(m_.stationSurvey.begin(), m_.stationSurvey.end(), kNone) == m_.stationSurvey.end()) return;
    for (size_t l = 0; l < m_.legCount(); ++l)
        for (int e = 0; e < 2; ++e) {
            uint32_t s = m_.legEnds[2 * l + e];
            if (m_.stationSurvey[s] == kNone) m_.stationSurvey[s] = m_.legSurvey[l];
        }
    for (uint32_t &s : m_.stationSurvey)
        if (s == kNone) s = 0;
}

// Each survey's children, in index order, as one run of m.surveyChildren.
void LinkChildren(Model &m) {
    std::vector<uint32_t> at(m.surveys.size() + 1, 0);
    for (const Survey &s : m.surveys)
        if (s.parent >= 0) ++at[static_cast<size_t>(s.parent) + 1];
    for (size_t t = 0; t < m.surveys.size(); ++t) at[t + 1] += at[t];
    m.surveyChildren.assign(at.back(), 0);
    for (size_t t = 0; t < m.surveys.size(); ++t) {
        m.surveys[t].firstChild = at[t];
        m.surveys[t].childCount = at[t + 1] - at[t];
    }
    for (uint32_t t = 1; t < m.surveys.size(); ++t) m.surveyChildren[at[static_cast<size_t>(m.surveys[t].parent)]++] = t;
}

void Loader::finish() {
    resolveCrossSections();
    placeUnsurveyed();
    for (size_t s = 0; s < m_.stationCount(); ++s)
        if (m_.stationName[s] == kNone) m_.stationFlags[s] |= kStationUnnamed;
    std::stable_sort(m_.otherNames.begin(), m_.otherNames.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The tables of the load are done with: their memory goes before the figures take theirs.
    slots_.release();
    surveyNames_ = NameTable();
    std::vector<uint32_t>().swap(nameStation_);
    std::vector<uint32_t>().swap(surveyAfter_);
    std::vector<uint32_t>().swap(fullNames_);
    std::vector<char>().swap(xsectNames_);
    std::vector<uint32_t>().swap(xsectNameOffsets_);
    std::vector<uint32_t>().swap(xsectNameShared_);
    std::string().swap(xsectLastName_);
    LinkChildren(m_);
#ifdef __GLIBC__
    // Freed memory in the middle of the heap stays the process's until it is trimmed: the
    // figures and whatever comes after the load would otherwise take their memory beside it.
    malloc_trim(0);
#endif
    detail::ComputeFigures(m_);
}

}  // namespace

namespace detail {

LoadSettings &LoadThreading() {
    static LoadSettings settings;
    return settings;
}

}  // namespace detail

namespace {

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

namespace detail {

img *OpenFile(const std::string &path, const char *surveyPrefix, LoadError &error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error.code = IMG_FILENOTFOUND;
        error.reason = errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
        return nullptr;
    }
    // The library would read a directory as an empty file.
    if (S_ISDIR(st.st_mode)) {
        error.code = IMG_DIRECTORY;
        error.reason = ErrorWords(IMG_DIRECTORY, Stage::Open);
        return nullptr;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error.code = IMG_FILENOTFOUND;
        error.reason = errno == EACCES ? "permission denied" : std::strerror(errno);
        return nullptr;
    }
    img *pimg = img_read_stream_survey(f, std::fclose, path.c_str(), surveyPrefix);
    if (!pimg) {
        error.code = img_errno;
        error.reason = ErrorWords(img_errno, Stage::Open);
    }
    return pimg;
}

img *OpenStream(FILE *stream, const std::string &name, const char *surveyPrefix, LoadError &error) {
    if (!stream) {
        error.code = IMG_FILENOTFOUND;
        error.reason = ErrorWords(IMG_FILENOTFOUND, Stage::Open);
        return nullptr;
    }
    img *pimg = img_read_stream_survey(stream, nullptr, name.c_str(), surveyPrefix);
    if (!pimg) {
        error.code = img_errno;
        error.reason = ErrorWords(img_errno, Stage::Open);
    }
    return pimg;
}

}  // namespace detail

namespace {

LoadResult LoadFrom(img *pimg, const std::string &name, const char *surveyPrefix) {
    LoadResult r = LoadOpened(pimg, name, surveyPrefix, sizeOf(pimg->fh));
    detail::NoteTextStop(pimg, *r.model);
    if (!img_close(pimg)) NoteCloseFailure(*r.model);
    return r;
}

}  // namespace

LoadResult Load(const std::string &path, const char *surveyPrefix) {
    LoadResult r;
    img *pimg = detail::OpenFile(path, surveyPrefix, r.error);
    if (!pimg) return r;
    return LoadFrom(pimg, path, surveyPrefix);
}

LoadResult LoadStream(FILE *stream, const std::string &name, const char *surveyPrefix) {
    LoadResult r;
    img *pimg = detail::OpenStream(stream, name, surveyPrefix, r.error);
    if (!pimg) return r;
    return LoadFrom(pimg, name, surveyPrefix);
}

}  // namespace model
