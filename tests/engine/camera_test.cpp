// The camera: the desktop one without and with a camera source, and the scripted fake that
// headless devices carry.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Runs photo captures and gathers their outcomes in heard, in the order they arrive: a path for a
// photo, an empty optional for a cancelled capture. Each test hands recorder() to capturePhoto and
// then advances the device's virtual clock, because the loop delivers the outcome later and not
// inside the call. The listener holds a pointer to the fixture, so it must not be called once the
// test is over.
class CameraTest : public DeviceTest {
  protected:
    std::vector<std::optional<std::string>> heard;
    CameraListener recorder() {
        return [this](const std::optional<std::string>& p) { heard.push_back(p); };
    }
};

TEST_F(CameraTest, DesktopCameraWithoutSourceHasNoCameraAndCancelsEveryCapture) {
    auto camera = makeDesktopCamera(device.loop(), device.log());
    EXPECT_FALSE(camera->hasCamera());
    camera->capturePhoto(recorder());
    EXPECT_TRUE(heard.empty()) << "the outcome never arrives inside the call";
    device.advance(20);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0]);
    // A source path that names no existing file counts the same as no source at all.
    auto missing = makeDesktopCamera(device.loop(), device.log(), "/nonexistent/photo.png");
    EXPECT_FALSE(missing->hasCamera());
}

TEST_F(CameraTest, DesktopCameraWithSourceHandsBackTheSourceImage) {
    std::string source = device.assetsDir() + "/images/photos/no_photo.png";
    auto camera = makeDesktopCamera(device.loop(), device.log(), source);
    EXPECT_TRUE(camera->hasCamera());
    camera->capturePhoto(recorder());
    device.advance(20);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].value_or(""), source);
}

TEST_F(CameraTest, HeadlessFakeDrawsANewPortraitPictureAtEveryCapture) {
    // The cast gives null if the device carries another kind of camera, so the ASSERT has to stop
    // the test before fake is used.
    auto* fake = dynamic_cast<FakeCamera*>(&device.camera());
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->hasCamera());
    fake->capturePhoto(recorder());
    fake->capturePhoto(recorder());
    device.advance(20);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_TRUE(heard[0] && heard[1]);
    EXPECT_NE(*heard[0], *heard[1]);
    EXPECT_TRUE(std::filesystem::exists(*heard[0]));
    auto size = device.graphics().imageSize(*heard[0]);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 480);
    EXPECT_EQ(size->second, 640);
    EXPECT_EQ(fake->capturesAsked, 2);
}

TEST_F(CameraTest, FakeFollowsItsScriptThenFallsBackToTheTestPicture) {
    FakeCamera fake(device.loop(), device.graphics(), device.files().dir(BaseDir::Temporary));
    fake.queueCancel();
    fake.queuePhoto("/some/photo.jpg");
    // Three captures meet two scripted outcomes: the first takes the cancel, the second the given
    // path unchanged, and the third finds the script empty and gets a drawn picture.
    for (int i = 0; i < 3; ++i) fake.capturePhoto(recorder());
    device.advance(20);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FALSE(heard[0]);
    EXPECT_EQ(heard[1].value_or(""), "/some/photo.jpg");
    EXPECT_TRUE(heard[2]);
    fake.available = false;
    fake.capturePhoto(recorder());
    device.advance(20);
    // heard[2] holds a path, so back() can only be empty if a fourth outcome has arrived.
    EXPECT_FALSE(heard.back()) << "a device without camera cancels";
}

}  // namespace
}  // namespace engine::testing
