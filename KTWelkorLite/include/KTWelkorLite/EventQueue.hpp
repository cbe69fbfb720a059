// The event queue: pending events kept on disk as one document and uploaded in batches to
// "v1/events", with retries, back-off and batch-size adaptation. Its fields change only on its
// serial executor ("welkorlite.events"); enqueue, setEnabled and reset wait for that executor and
// are refused when called from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KTWelkorLite/Log.hpp"
#include "KTWelkorLite/Payload.hpp"
#include "KTWelkorLite/Stores.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

struct QueuedEvent {
    WelkorEventPayload payload;
    double queuedAt = 0;  // seconds since 2001-01-01 UTC
    std::int64_t attempts = 0;
    std::string encoded;  // the payload's JSON, kept so a save does not write it again
};

// The persisted document {"events":[{"attempts":..,"payload":{..},"queued_at":..}],"version":1}.
std::string encodeQueueDocument(const std::vector<QueuedEvent>& events);
// Throws for anything but a readable version-1 document.
std::vector<QueuedEvent> decodeQueueDocument(const std::string& bytes);

class WelkorEventQueue : public std::enable_shared_from_this<WelkorEventQueue> {
public:
    static constexpr std::size_t kMaxEventBytes = 65'536;
    static constexpr std::size_t kMaxBodyBytes = 65'536;
    static constexpr std::size_t kCapacity = 100;
    static constexpr std::size_t kAutoFlushThreshold = 10;
    static constexpr std::size_t kMaxBatch = 20;
    static constexpr double kMaxAgeSeconds = 604'800;
    static constexpr double kRequestTimeoutSeconds = 30;
    static constexpr std::int64_t kFailuresThatSuspend = 5;

    struct Config {
        std::shared_ptr<dispatch::Executor> state;    // serial, "welkorlite.events"
        std::shared_ptr<dispatch::Executor> uploads;  // where the transport's blocking send runs
        std::string endpoint;                         // the service root
        std::string apiKey;
        bool useAbbreviatedRoutes = false;
        std::shared_ptr<WelkorQueueStorage> storage;
        std::shared_ptr<WelkorTransport> transport;
        std::shared_ptr<WelkorRetryScheduler> scheduler;
        std::shared_ptr<WelkorClock> clock;
        WelkorLog log;
        bool enabled = true;
        std::optional<std::string> acceptedUserID;
        // The retry jitter, from 0 to 0.5 s; none draws it at random.
        std::function<double()> jitter;
    };

    static std::shared_ptr<WelkorEventQueue> make(Config config);

    // Before the queue is shared: takes back the previous run's events.
    void restore();
    // Throws WelkorError (invalidField, staleIdentity, persistenceFailed) or std::logic_error when
    // called from the queue's own executor.
    void enqueue(const WelkorEventPayload& payload);
    void flush();
    void requestSend();
    // Throw the storage's removal failure, with the queue emptied in memory all the same.
    void setEnabled(bool enabled);
    void reset(std::optional<std::string> acceptedUserID);

    // For tests and diagnostics, read on the queue's executor.
    struct Snapshot {
        std::vector<std::string> eventIds;
        std::vector<std::int64_t> attempts;
        std::size_t inFlight = 0;
        bool retryScheduled = false;
        bool suspended = false;
        std::size_t batchLimit = 0;
        bool enabled = false;
        std::uint64_t generation = 0;
    };
    Snapshot snapshot();

private:
    explicit WelkorEventQueue(Config config);

    struct UploadTask;
    struct SendResult {
        std::optional<WelkorHTTPResponse> response;
    };

    bool persist();
    void pruneExpired();
    void sendNextBatch();
    bool makeBatch(std::size_t& count, std::string& body) const;
    void handleSendResult(const SendResult& result, const std::vector<std::string>& batchIDs, std::uint64_t generation);
    void removeAcknowledgedBatch();
    void handleBatchTooLarge(std::size_t count);
    void scheduleRetry(std::optional<double> retryAfter);
    void cancelUpload();
    void clearAll();
    bool isInFlight(const std::string& eventId) const;

    Config config_;
    std::vector<QueuedEvent> events_;
    std::vector<std::string> inFlightIDs_;
    std::shared_ptr<UploadTask> inFlightTask_;
    bool retryScheduled_ = false;
    bool automaticRetriesSuspended_ = false;
    std::size_t currentBatchLimit_ = kMaxBatch;
    bool enabled_;
    std::optional<std::string> acceptedUserID_;
    std::uint64_t generation_ = 0;
};

}  // namespace KTWelkorLite
