#include "KTWelkorLite/EventQueue.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <random>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Routes.hpp"

namespace KTWelkorLite {

namespace {

std::string numberText(double value) {
    std::string out;
    writeJson(nlohmann::json(value), out);
    return out;
}

// The batch body {"events":[P1,...,Pk]} from already-written payloads.
std::size_t batchSize(std::size_t payloadBytes, std::size_t count) { return 11 + payloadBytes + (count - 1) + 2; }

std::string joinBatch(const std::vector<QueuedEvent>& events, std::size_t count) {
    std::string body = "{\"events\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += events[i].encoded;
    }
    body += "]}";
    return body;
}

std::string endpointWith(const std::string& endpoint, const std::string& path) {
    if (!endpoint.empty() && endpoint.back() == '/') return endpoint + path;
    return endpoint + "/" + path;
}

std::string nameForLog(const std::string& eventName) {
    return WelkorEventName::isStandard(eventName) ? eventName : "custom_event";
}

}  // namespace

std::string encodeQueueDocument(const std::vector<QueuedEvent>& events) {
    std::string out = "{\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"attempts\":";
        out += std::to_string(events[i].attempts);
        out += ",\"payload\":";
        out += events[i].encoded;
        out += ",\"queued_at\":";
        out += numberText(events[i].queuedAt);
        out += '}';
    }
    out += "],\"version\":1}";
    return out;
}

std::vector<QueuedEvent> decodeQueueDocument(const std::string& bytes) {
    const auto document = nlohmann::json::parse(bytes);
    const auto& version = document.at("version");
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) throw WelkorError::persistenceFailed();
    const auto& list = document.at("events");
    if (!list.is_array()) throw WelkorError::persistenceFailed();
    std::vector<QueuedEvent> events;
    events.reserve(list.size());
    for (const auto& item : list) {
        const auto& attempts = item.at("attempts");
        const auto& queuedAt = item.at("queued_at");
        if (!attempts.is_number_integer() || !queuedAt.is_number()) throw WelkorError::persistenceFailed();
        QueuedEvent event;
        event.payload = payloadFromJson(item.at("payload"));
        event.attempts = attempts.get<std::int64_t>();
        event.queuedAt = queuedAt.get<double>();
        event.encoded = writeJson(payloadToJson(event.payload));
        events.push_back(std::move(event));
    }
    return events;
}

struct WelkorEventQueue::UploadTask {
    std::atomic<bool> cancelled{false};
};

std::shared_ptr<WelkorEventQueue> WelkorEventQueue::make(Config config) {
    return std::shared_ptr<WelkorEventQueue>(new WelkorEventQueue(std::move(config)));
}

WelkorEventQueue::WelkorEventQueue(Config config)
    : config_(std::move(config)), enabled_(config_.enabled), acceptedUserID_(config_.acceptedUserID) {
    if (!config_.jitter) {
        auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
        config_.jitter = [engine] { return std::uniform_real_distribution<double>(0.0, 0.5)(*engine); };
    }
}

bool WelkorEventQueue::persist() {
    try {
        config_.storage->save(encodeQueueDocument(events_));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WelkorEventQueue::isInFlight(const std::string& eventId) const {
    for (const auto& id : inFlightIDs_)
        if (id == eventId) return true;
    return false;
}

void WelkorEventQueue::pruneExpired() {
    const double cutoff = config_.clock->now() - kMaxAgeSeconds;
    std::erase_if(events_, [&](const QueuedEvent& e) { return e.queuedAt < cutoff && !isInFlight(e.payload.eventId); });
}

void WelkorEventQueue::restore() {
    auto recover = [&] {
        config_.log.error([] { return std::string("Queue recovery failed; local queue cleared"); });
        events_.clear();
        try {
            config_.storage->remove();
        } catch (const std::exception&) {
        }
    };
    std::optional<std::string> bytes;
    try {
        bytes = config_.storage->load();
    } catch (const std::exception&) {
        recover();
        return;
    }
    if (!bytes) return;
    std::vector<QueuedEvent> restored;
    try {
        restored = decodeQueueDocument(*bytes);
    } catch (const std::exception&) {
        recover();
        return;
    }
    if (restored.size() > kCapacity) restored.erase(restored.begin(), restored.end() - kCapacity);
    events_ = std::move(restored);
    if (acceptedUserID_) std::erase_if(events_, [&](const QueuedEvent& e) { return e.payload.userId != *acceptedUserID_; });
    config_.log.verbose([n = events_.size()] { return "Queue restored; count=" + std::to_string(n); });
    for (auto& e : events_) e.attempts = 0;
    pruneExpired();
    try {
        if (!enabled_) {
            events_.clear();
            config_.storage->remove();
        } else {
            config_.storage->save(encodeQueueDocument(events_));
        }
    } catch (const std::exception&) {
        recover();
    }
}

void WelkorEventQueue::enqueue(const WelkorEventPayload& payload) {
    // On the caller's thread: the one-event size check.
    std::string encoded = writeJson(payloadToJson(payload));
    if (batchSize(encoded.size(), 1) > kMaxEventBytes)
        throw WelkorError::invalidField("A single encoded event exceeds 64 KiB");

    config_.state->runSync([&] {
        if (!enabled_) return;
        if (acceptedUserID_ && *acceptedUserID_ != payload.userId) throw WelkorError::staleIdentity();
        auto remembered = events_;
        pruneExpired();
        if (events_.size() >= kCapacity) {
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(inFlightIDs_.size()));
            config_.log.info([] { return std::string("Queue full: oldest pending event dropped"); });
        }
        events_.push_back(QueuedEvent{payload, config_.clock->now(), 0, std::move(encoded)});
        if (!persist()) {
            events_ = std::move(remembered);
            config_.log.error([] { return std::string("Event persistence failed"); });
            throw WelkorError::persistenceFailed();
        }
        config_.log.verbose([name = nameForLog(payload.eventName), n = events_.size()] {
            return "Event queued: " + name + "; pending=" + std::to_string(n);
        });
        if (events_.size() >= kAutoFlushThreshold) sendNextBatch();
    });
}

void WelkorEventQueue::flush() {
    auto self = shared_from_this();
    config_.state->post([self] {
        self->config_.log.verbose([n = self->events_.size()] { return "Flush requested; pending=" + std::to_string(n); });
        self->automaticRetriesSuspended_ = false;
        for (auto& e : self->events_) e.attempts = 0;
        self->persist();
        self->sendNextBatch();
    });
}

void WelkorEventQueue::requestSend() {
    auto self = shared_from_this();
    config_.state->post([self] { self->sendNextBatch(); });
}

bool WelkorEventQueue::makeBatch(std::size_t& count, std::string& body) const {
    const std::size_t n = std::min({events_.size(), currentBatchLimit_, kMaxBatch});
    if (n < 1) return false;
    std::size_t bytes = 0;
    std::size_t k = 0;
    for (; k < n; ++k) {
        if (batchSize(bytes + events_[k].encoded.size(), k + 1) > kMaxBodyBytes) break;
        bytes += events_[k].encoded.size();
    }
    if (k == 0) return false;
    count = k;
    body = joinBatch(events_, k);
    return true;
}

void WelkorEventQueue::sendNextBatch() {
    for (;;) {
        if (!enabled_ || !inFlightIDs_.empty() || retryScheduled_ || automaticRetriesSuspended_ || events_.empty()) return;
        pruneExpired();
        if (events_.empty()) {
            persist();
            return;
        }
        std::size_t count = 0;
        std::string body;
        if (!makeBatch(count, body)) {
            events_.erase(events_.begin());  // the oldest event alone does not fit a request
            persist();
            continue;
        }
        inFlightIDs_.clear();
        for (std::size_t i = 0; i < count; ++i) inFlightIDs_.push_back(events_[i].payload.eventId);
        const auto generation = generation_;

        WelkorHTTPRequest request;
        request.method = "POST";
        request.url = endpointWith(config_.endpoint, WelkorClientRoutes::path("v1/events", config_.useAbbreviatedRoutes));
        request.timeoutSeconds = kRequestTimeoutSeconds;
        request.body = std::move(body);
        request.headers = {{"Content-Type", "application/json"}, {"x-api-key", config_.apiKey}};
        config_.log.verbose([count] { return "Sending event batch; count=" + std::to_string(count); });

        auto task = std::make_shared<UploadTask>();
        inFlightTask_ = task;
        std::weak_ptr<WelkorEventQueue> weak = weak_from_this();
        config_.uploads->post([weak, task, request = std::move(request), ids = inFlightIDs_, generation] {
            std::shared_ptr<WelkorEventQueue> self = weak.lock();
            if (!self || task->cancelled) return;  // gone, or switched off before sending
            SendResult result;
            try {
                result.response = self->config_.transport->send(request);
            } catch (const std::exception&) {
            }
            self->config_.state->post([weak, result = std::move(result), ids, generation] {
                if (auto queue = weak.lock()) queue->handleSendResult(result, ids, generation);
            });
        });
        return;
    }
}

void WelkorEventQueue::handleSendResult(const SendResult& result, const std::vector<std::string>& batchIDs,
                                        std::uint64_t generation) {
    if (generation != generation_ || batchIDs != inFlightIDs_) return;
    inFlightTask_.reset();
    const std::size_t n = batchIDs.size();
    if (!result.response) {
        config_.log.error([] { return std::string("Event batch transport failed"); });
        scheduleRetry(std::nullopt);
        return;
    }
    const auto status = result.response->statusCode;
    bool acknowledged = false;
    if (status == 200) {
        try {
            const auto body = nlohmann::json::parse(result.response->data);
            const auto& accepted = body.at("accepted");
            acknowledged = accepted.is_number_integer() && accepted.get<std::int64_t>() == static_cast<std::int64_t>(n);
        } catch (const std::exception&) {
        }
    }
    if (acknowledged) {
        config_.log.info([n] { return "Event batch accepted; count=" + std::to_string(n); });
        removeAcknowledgedBatch();
        currentBatchLimit_ = kMaxBatch;
        persist();
        sendNextBatch();
    } else if (status == 413) {
        config_.log.info([n] { return "Event batch too large; count=" + std::to_string(n); });
        handleBatchTooLarge(n);
    } else if (status == 429 || (status >= 500 && status <= 599) || (status >= 200 && status <= 299)) {
        config_.log.error([status] { return "Event batch not acknowledged; HTTP=" + std::to_string(status); });
        scheduleRetry(result.response->retryAfterSeconds);
    } else {
        config_.log.error([status, n] {
            return "Event batch rejected; HTTP=" + std::to_string(status) + ", dropped=" + std::to_string(n);
        });
        removeAcknowledgedBatch();
        persist();
        sendNextBatch();
    }
}

void WelkorEventQueue::removeAcknowledgedBatch() {
    const std::size_t m = inFlightIDs_.size();
    bool matches = events_.size() >= m;
    for (std::size_t i = 0; matches && i < m; ++i) matches = events_[i].payload.eventId == inFlightIDs_[i];
    if (matches) {
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(m));
    } else {
        automaticRetriesSuspended_ = true;
    }
    inFlightIDs_.clear();
}

void WelkorEventQueue::handleBatchTooLarge(std::size_t count) {
    inFlightIDs_.clear();
    if (count == 1) {
        if (!events_.empty()) events_.erase(events_.begin());
    } else {
        currentBatchLimit_ = std::max<std::size_t>(1, count / 2);
    }
    persist();
    sendNextBatch();
}

void WelkorEventQueue::scheduleRetry(std::optional<double> retryAfter) {
    const auto ids = std::move(inFlightIDs_);
    inFlightIDs_.clear();
    std::int64_t failures = 0;
    for (auto& e : events_) {
        if (std::find(ids.begin(), ids.end(), e.payload.eventId) == ids.end()) continue;
        e.attempts += 1;
        failures = std::max(failures, e.attempts);
    }
    persist();
    if (failures >= kFailuresThatSuspend) {
        config_.log.error([] { return std::string("Event retries exhausted; pending events retained"); });
        automaticRetriesSuspended_ = true;
        return;
    }
    retryScheduled_ = true;
    double delay = std::pow(2.0, static_cast<double>(failures)) + config_.jitter();
    if (retryAfter && delay <= *retryAfter) delay = *retryAfter;
    config_.log.verbose([failures, delay] {
        return "Event retry scheduled; failures=" + std::to_string(failures) +
               ", delay_ms=" + std::to_string(static_cast<std::int64_t>(delay * 1000));
    });
    std::weak_ptr<WelkorEventQueue> weak = weak_from_this();
    const auto generation = generation_;
    config_.scheduler->schedule(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->config_.state->post([weak, generation] {
            auto queue = weak.lock();
            if (!queue || queue->generation_ != generation) return;
            queue->retryScheduled_ = false;
            queue->sendNextBatch();
        });
    });
}

void WelkorEventQueue::cancelUpload() {
    if (inFlightTask_) inFlightTask_->cancelled = true;
    inFlightTask_.reset();
}

void WelkorEventQueue::clearAll() {
    cancelUpload();
    events_.clear();
    inFlightIDs_.clear();
    retryScheduled_ = false;
    automaticRetriesSuspended_ = false;
}

void WelkorEventQueue::setEnabled(bool enabled) {
    config_.state->runSync([&] {
        if (enabled == enabled_) return;
        ++generation_;
        enabled_ = enabled;
        if (enabled) return;  // switching on sends nothing by itself
        clearAll();
        config_.storage->remove();
    });
}

void WelkorEventQueue::reset(std::optional<std::string> acceptedUserID) {
    config_.state->runSync([&] {
        ++generation_;
        clearAll();
        acceptedUserID_ = std::move(acceptedUserID);
        config_.storage->remove();
    });
}

WelkorEventQueue::Snapshot WelkorEventQueue::snapshot() {
    Snapshot s;
    config_.state->runSync([&] {
        for (const auto& e : events_) {
            s.eventIds.push_back(e.payload.eventId);
            s.attempts.push_back(e.attempts);
        }
        s.inFlight = inFlightIDs_.size();
        s.retryScheduled = retryScheduled_;
        s.suspended = automaticRetriesSuspended_;
        s.batchLimit = currentBatchLimit_;
        s.enabled = enabled_;
        s.generation = generation_;
    });
    return s;
}

}  // namespace KTWelkorLite
