#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/CameraReceiver.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileMedia {
namespace {

using namespace OrbenvaileMediaTesting;

const Data keyframe = AnnexB::join({h264ParameterSets()[0], h264ParameterSets()[1], {0x65, 0x88, 0x01}});
const Data other = AnnexB::join({{0x41, 0x9A, 0x02}});

struct ReceiverFixture : ::testing::Test {
    FakeVideoBackends backends;
    CameraReceiver receiver{backends};
    FakeDecoderBackend& fake = *backends.decoders.back();
    int images = 0;
    ReceiverFixture() {
        receiver.setOnImage([this](const RgbImage& image) {
            EXPECT_EQ(image.width, 16);
            ++images;
        });
    }
};

TEST_F(ReceiverFixture, StateTable) {
    enum Event { keyFrame, otherFrame, throwingKeyFrame, throwingFrame, laterError, resetCall };
    struct Step {
        Event event;
        bool decoderCalled;
        bool waitingAfter;
    };
    const Step steps[] = {
        {otherFrame, false, true},        // waiting: dropped, the decoder never sees it
        {keyFrame, true, false},          // waiting -> decoding
        {otherFrame, true, false},
        {throwingFrame, true, true},      // decode throws -> waiting
        {otherFrame, false, true},        // dropped even though it could be decoded
        {keyFrame, true, false},
        {laterError, false, true},        // a failure reported later does the same
        {otherFrame, false, true},
        {throwingKeyFrame, true, true},
        {keyFrame, true, false},
        {resetCall, false, true},
        {otherFrame, false, true},
        {keyFrame, true, false},
    };
    int step = 0;
    for (const auto& s : steps) {
        const auto before = fake.frames.size();
        switch (s.event) {
            case keyFrame: receiver.push(keyframe, true); break;
            case otherFrame: receiver.push(other, false); break;
            case throwingKeyFrame:
                fake.refuseNext = -1;
                receiver.push(keyframe, true);
                break;
            case throwingFrame:
                fake.refuseNext = -1;
                receiver.push(other, false);
                break;
            case laterError:
                fake.completeAtOnce = false;
                receiver.push(other, false);
                fake.completeAtOnce = true;
                fake.completeNext(-8);
                break;
            case resetCall: receiver.reset(); break;
        }
        const auto calls = fake.frames.size() - before;
        EXPECT_EQ(calls > 0, s.decoderCalled || s.event == laterError) << "step " << step;
        EXPECT_EQ(receiver.waitingForKeyframeForTesting(), s.waitingAfter) << "step " << step;
        ++step;
    }
    EXPECT_EQ(images, 5);  // every keyframe and non-key frame that decoded
}

TEST_F(ReceiverFixture, TwoPushingThreadsNeverInterleave) {
    receiver.push(keyframe, true);
    auto pusher = [this] {
        for (int i = 0; i < 50; ++i) receiver.push(i % 10 == 0 ? keyframe : other, i % 10 == 0);
    };
    std::thread a(pusher);
    std::thread b(pusher);
    a.join();
    b.join();
    EXPECT_EQ(fake.overlaps, 0);
    EXPECT_EQ(fake.frames.size(), 101u);
    EXPECT_EQ(images, 101);
}

}  // namespace
}  // namespace OrbenvaileMedia
