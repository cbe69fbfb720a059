// The callback interfaces through which the core reaches the application. Listeners and the
// media sink are called on their engine's own delivery threads, one call at a time; the secret
// store and the signer on whichever thread runs the core work that needs them, possibly several
// at once. A listener or sink that throws ends its delivery thread.
#pragma once

#include <optional>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine {

class HostListener {
public:
    virtual ~HostListener() = default;
    virtual void on_event(model::HostEvent event) = 0;
};

class ViewerListener {
public:
    virtual ~ViewerListener() = default;
    virtual void on_event(model::ViewerEvent event) = 0;
};

class MediaSink {
public:
    virtual ~MediaSink() = default;
    virtual void on_video(model::VideoFrame frame) = 0;
    virtual void on_audio(model::AudioPacket packet) = 0;
    virtual void on_camera(model::CameraFrame frame) = 0;
};

// Small named secrets. A name never saved loads as nothing, which is no error.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<Bytes>, model::PlatformError> load(std::string_view name) = 0;
    virtual Status<model::PlatformError> save(std::string_view name, ByteView value) = 0;
    // Removes the name and its value (`delete` at the boundary); a missing name is no error.
    virtual Status<model::PlatformError> remove(std::string_view name) = 0;
};

// This device's P-256 key: the 65-byte X9.63 public key, and raw 64-byte r || s signatures over
// SHA-256 of a message.
class Signer {
public:
    virtual ~Signer() = default;
    virtual Bytes public_key() = 0;
    virtual Result<Bytes, model::PlatformError> sign(ByteView message) = 0;
};

}  // namespace orbenvaile::client::engine
