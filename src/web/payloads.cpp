#include "payloads.h"

#include <stdexcept>

#include "viewer_api.h"

namespace web {

namespace {

// A payload made as one string: one piece.
template <std::string (*make)(const model::Model &)>
PayloadBytes Whole(const std::shared_ptr<const model::Model> &m) {
    struct Made {
        std::string bytes;
        http::Pieces pieces;
    };
    auto made = std::make_shared<Made>();
    made->bytes = make(*m);
    made->pieces.emplace_back(made->bytes);
    return PayloadBytes(made, &made->pieces);
}

// A payload made in pieces. Those of api/model.bin point into the model's arrays: the model is
// kept with them.
template <std::unique_ptr<const PayloadPieces> (*make)(const model::Model &, const Split &), bool intoModel = false>
PayloadBytes InPieces(const std::shared_ptr<const model::Model> &m) {
    struct Made {
        std::shared_ptr<const model::Model> model;
        std::unique_ptr<const PayloadPieces> pieces;
    };
    auto made = std::make_shared<Made>();
    if (intoModel) made->model = m;
    made->pieces = make(*m, {});
    return PayloadBytes(made, &made->pieces->pieces);
}

}  // namespace

PayloadBytes CachedPayload::Get(const std::shared_ptr<const model::Model> &m, std::string *error) {
    std::unique_lock lock(mutex_);
    // Whoever finds it neither made nor being made makes it; a making that fails lets the next
    // one waiting try.
    while (!made_) {
        if (!making_) {
            making_ = true;
            lock.unlock();
            PayloadBytes bytes;
            std::string why;
            try {
                bytes = make_(m);
            } catch (const std::length_error &) {
                why = "the survey is too large for the viewer's payload";
            } catch (...) {
                lock.lock();
                making_ = false;
                changed_.notify_all();
                throw;
            }
            lock.lock();
            bytes_ = std::move(bytes);
            error_ = std::move(why);
            making_ = false;
            made_ = true;
            changed_.notify_all();
            break;
        }
        // Called with the lock held, so that the making cannot end before this waits.
        if (waiting_) waiting_();
        changed_.wait(lock, [this] { return !making_; });
    }
    if (!bytes_) *error = error_;
    return bytes_;
}

SurveyPayloads::SurveyPayloads(std::shared_ptr<const model::Model> m)
    : model_(std::move(m)),
      survey_(InPieces<SurveyJsonPieces>),
      modelBin_(InPieces<ModelBinPieces, true>),
      names_(InPieces<NamesJsonPieces>),
      otherNames_(Whole<OtherNamesJson>),
      walls_(Whole<WallsBin>),
      splayWalls_(Whole<SplayWallsBin>) {
    // The largest first. A payload that fails here (memory) is tried again on its request.
    const std::vector<std::vector<Payload>> groups = {
        {Payload::kModelBin}, {Payload::kSurvey}, {Payload::kNames, Payload::kOtherNames}};
    makers_.reserve(groups.size());
    for (const auto &group : groups) {
        try {
            makers_.emplace_back([this, group] {
                for (Payload p : group) {
                    try {
                        std::string error;
                        Get(p, &error);
                    } catch (...) {
                    }
                }
            });
        } catch (...) {
            // No thread to be had: the payloads are made on their first request instead.
        }
    }
}

SurveyPayloads::~SurveyPayloads() { Wait(); }

void SurveyPayloads::Wait() {
    for (std::thread &t : makers_) t.join();
    makers_.clear();
}

CachedPayload &SurveyPayloads::Cache(Payload which) const {
    switch (which) {
    case Payload::kSurvey: return survey_;
    case Payload::kModelBin: return modelBin_;
    case Payload::kNames: return names_;
    case Payload::kOtherNames: return otherNames_;
    case Payload::kWalls: return walls_;
    case Payload::kSplayWalls: break;
    }
    return splayWalls_;
}

PayloadBytes SurveyPayloads::Get(Payload which, std::string *error) const {
    return Cache(which).Get(model_, error);
}

}  // namespace web
