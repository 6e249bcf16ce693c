// The web process's media recorder builds its encoder with "autovideoflip",
// an element GStreamer ships from 1.24 on; with an older GStreamer every
// recording comes out empty. Where the element is missing, the plain
// "videoflip" (which follows the picture's orientation by itself when told
// to) stands in under that name.
#pragma once

namespace qx::desktop::webext {

// Call after gst_init; does nothing when "autovideoflip" exists or
// "videoflip" does not.
void provide_video_flip();

}  // namespace qx::desktop::webext
