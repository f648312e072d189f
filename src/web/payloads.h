// The payloads of one loaded survey, each made once and then sent as the same bytes to every
// reply, so that memory does not grow with the number of clients.
#ifndef VORDA_WEB_PAYLOADS_H
#define VORDA_WEB_PAYLOADS_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model.h"
#include "pieces.h"

namespace web {

// A payload's bytes, as pieces to be sent one after another. The pointer shares ownership of
// what the pieces point into: the bytes made for the payload and, for api/model.bin, the
// model whose arrays it sends as they are, so that a reply holding it keeps them after the
// survey is replaced.
using PayloadBytes = std::shared_ptr<const http::Pieces>;

// One payload, made by its function on the first Get; a Get while it is being made waits for it.
class CachedPayload {
public:
    using Make = PayloadBytes (*)(const std::shared_ptr<const model::Model> &);
    // waiting, when given, is called by a Get that finds the payload being made, at a point where
    // it cannot be made before that Get waits for it: tests hold the making until then.
    explicit CachedPayload(Make make, void (*waiting)() = nullptr) : make_(make), waiting_(waiting) {}

    // Null with the reason when the payload cannot be made (too large for its layout). Other
    // failures (memory) throw and leave it to be tried again.
    PayloadBytes Get(const std::shared_ptr<const model::Model> &m, std::string *error);

private:
    Make make_;
    void (*waiting_)();
    std::mutex mutex_;
    std::condition_variable changed_;  // making_ or made_ changed
    bool making_ = false, made_ = false;
    PayloadBytes bytes_;
    std::string error_;
};

enum class Payload { kSurvey, kModelBin, kNames, kOtherNames, kWalls, kSplayWalls };

// A survey and its payloads. Those the page asks for as it starts (api/survey, api/model.bin
// and the names) are made at once, each on a thread of its own, so that the window and the
// page come up while they are made and the page's first requests find them ready; the walls
// wait for their first request.
class SurveyPayloads {
public:
    explicit SurveyPayloads(std::shared_ptr<const model::Model> m);
    ~SurveyPayloads();  // waits for the payloads still being made
    SurveyPayloads(const SurveyPayloads &) = delete;
    SurveyPayloads &operator=(const SurveyPayloads &) = delete;

    const model::Model &model() const { return *model_; }

    // As CachedPayload::Get, waiting when the payload is being made.
    PayloadBytes Get(Payload which, std::string *error) const;

    // Waits until the payloads made at the start are in. For benchmarks and tests.
    void Wait();

private:
    CachedPayload &Cache(Payload which) const;

    std::shared_ptr<const model::Model> model_;
    mutable CachedPayload survey_, modelBin_, names_, otherNames_, walls_, splayWalls_;
    std::vector<std::thread> makers_;  // last: they use the members above
};

}  // namespace web

#endif
