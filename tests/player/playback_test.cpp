// The player in the platform's real graph manager with real files.
#include "player/film_graph.h"
#include "tests/player/frame_sink.h"
#include "tests/support/hresult.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corva::imaging::ConstPicture;
using corva::imaging::LayoutPicture;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

namespace {

class PlaybackTest : public testing::Test {
 protected:
  void SetUp() override { m_player.SetCallback(&m_sink, FrameSink::Callback); }

  // Drains the player's events until the completion or the timeout.
  bool WaitComplete(DWORD dwTimeoutMs) {
    return corva_test::WaitUntil(dwTimeoutMs, [&] {
      BOOL complete = FALSE;
      m_player.HandleEvents(&complete);
      return complete != FALSE;
    });
  }

  FrameSink m_sink;
  CFilmGraph m_player;
};

TEST_F(PlaybackTest, JpegGivesOneFrameOnceRunningAndNoneWhilePaused) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("bg.jpg").c_str()));
  LONGLONG duration = -1;
  EXPECT_HR(S_OK, m_player.GetDuration(&duration));
  EXPECT_EQ(0, duration);
  Sleep(300);
  EXPECT_EQ(0u, m_sink.Count());

  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(1, 20000));
  EXPECT_TRUE(WaitComplete(20000));
  Sleep(300);
  EXPECT_EQ(1u, m_sink.Count());
  // Start-up picture: blue.
  const std::vector<BYTE> frame = m_sink.Frame(0);
  const Bgr corner = PixelAt(frame, 4, 4);
  EXPECT_GT(corner.b, corner.r + 60) << corner.b << "," << corner.g << "," << corner.r;
}

TEST_F(PlaybackTest, MjpegAviPlaysIntoTheRenderer) {
  ASSERT_HR(S_OK, m_player.OpenFile(Asset("quadrants.avi").c_str()));
  LONGLONG duration = 0;
  m_player.GetDuration(&duration);
  EXPECT_NEAR(2 * 10000000LL, duration, 1000000);
  ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
  ASSERT_TRUE(m_sink.WaitFor(5, 20000));
  EXPECT_TRUE(WaitComplete(20000));
  const size_t n = m_sink.Count();
  EXPECT_GE(n, 20u);
  EXPECT_LE(n, 31u);
  const std::vector<BYTE> frame = m_sink.Frame(n / 2);
  ExpectQuadrants(frame);
}

// The decoder's video reconnected to the renderer in the given subtype; false when the
// decoder does not offer it.
bool ReconnectIn(CFilmGraph& player, const GUID& subtype) {
  IPin* in = player.Renderer()->GetPin(0);
  IPin* out = nullptr;
  if (!in || FAILED(in->ConnectedTo(&out)) || !out) return false;
  out->Disconnect();
  in->Disconnect();
  IEnumMediaTypes* types = nullptr;
  bool connected = false;
  if (SUCCEEDED(out->EnumMediaTypes(&types))) {
    AM_MEDIA_TYPE* mt = nullptr;
    while (!connected && types->Next(1, &mt, nullptr) == S_OK) {
      if (mt->subtype == subtype) connected = SUCCEEDED(player.Graph()->ConnectDirect(out, in, mt));
      DeleteMediaType(mt);
    }
    types->Release();
  }
  out->Release();
  return connected;
}

// An output picture of the subtype and size, as the pin's type would describe it.
VideoPicture Output(const GUID& subtype, LONG width, LONG height, WORD bits, DWORD compression) {
  const CMediaType mt = VideoInfoType(subtype, width, height, bits, compression);
  VideoPicture p;
  EXPECT_HR(S_OK, DescribeVideoPicture(mt, &p));
  return p;
}

// The pixel at (x, y) from the top of a frame of the given picture, as BGR.
Bgr ShownAt(const std::vector<BYTE>& frame, const VideoPicture& type, int x, int y) {
  const ShownFrame shown(frame, type);
  if (!shown.Ok()) return {-1, -1, -1};
  return shown.At(x, y);
}

struct RealInput {
  const char* name;
  GUID subtype;
};

GUID Fourcc(DWORD code) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = code;
  return g;
}

class RealFilmInput : public PlaybackTest, public testing::WithParamInterface<RealInput> {};

// Each YUV layout the decoders offer, from a real H.264 and a real MJPEG film, into each output
// format (each at a size of its own, so that the frames tell which they are): the four
// quadrants land where they belong.
TEST_P(RealFilmInput, IntoEachOutputFormat) {
  const struct {
    const char* name;
    VideoPicture picture;
  } outputs[] = {
      {"Yuy2 320x240", Output(MEDIASUBTYPE_YUY2, 320, 240, 16, MAKEFOURCC('Y', 'U', 'Y', '2'))},
      {"Nv12 640x480", Output(MEDIASUBTYPE_NV12, 640, 480, 12, MAKEFOURCC('N', 'V', '1', '2'))},
      {"I420 1280x720", Output(Fourcc(MAKEFOURCC('I', '4', '2', '0')), 1280, 720, 12,
                               MAKEFOURCC('I', '4', '2', '0'))},
      {"Rgb24 320x240", Output(MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB)},
      {"Rgb32 640x360", Output(MEDIASUBTYPE_RGB32, 640, 360, 32, BI_RGB)},
  };
  for (const char* film : {"quadrants.mp4", "quadrants.avi"}) {
    m_player.Close();
    ASSERT_HR(S_OK, m_player.OpenFile(Asset(film).c_str())) << film;
    ASSERT_TRUE(ReconnectIn(m_player, GetParam().subtype))
        << film << " offers no " << GetParam().name;
    for (const auto& out : outputs) {
      m_player.Renderer()->SetOutput(out.picture);
      m_player.Stop();
      const size_t before = m_sink.Count();
      ASSERT_TRUE(SUCCEEDED(m_player.PlayPause()));
      // Frames of the new output: the first of them may have been made before it was set.
      ASSERT_TRUE(corva_test::WaitUntil(20000,
                                        [&] {
                                          return m_sink.Count() > before + 2 &&
                                                 m_sink.Frame(m_sink.Count() - 1).size() ==
                                                     out.picture.cbFrame;
                                        }))
          << film << " " << out.name;
      m_player.PlayPause();
      const std::vector<BYTE> frame = m_sink.Frame(m_sink.Count() - 1);
      const int w = out.picture.width, h = out.picture.height;
      const Bgr want[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
      for (int q = 0; q < 4; ++q) {
        const Bgr px =
            ShownAt(frame, out.picture, (q % 2) * w / 2 + w / 4, (q / 2) * h / 2 + h / 4);
        EXPECT_TRUE(Near(px, want[q].b, want[q].g, want[q].r, 48))
            << film << " " << GetParam().name << " -> " << out.name << " quadrant " << q << ": "
            << px.b << "," << px.g << "," << px.r;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, RealFilmInput,
    testing::Values(RealInput{"I420", Fourcc(MAKEFOURCC('I', '4', '2', '0'))},
                    RealInput{"Yv12", MEDIASUBTYPE_YV12}, RealInput{"Nv12", MEDIASUBTYPE_NV12},
                    RealInput{"Yuy2", MEDIASUBTYPE_YUY2}, RealInput{"Uyvy", MEDIASUBTYPE_UYVY}),
    [](const testing::TestParamInfo<RealInput>& info) { return std::string(info.param.name); });

}  // namespace
