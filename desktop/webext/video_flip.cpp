/*
 * Registers the element type of "videoflip" a second time as "autovideoflip", for this process
 * only, unless a factory of that name is already there.
 */
#include "desktop/webext/video_flip.h"

#include <gst/gst.h>

namespace qx::desktop::webext {

void provide_video_flip() {
  if (GstElementFactory* present = gst_element_factory_find("autovideoflip")) {
    gst_object_unref(present);
    return;
  }
  GstElementFactory* flip = gst_element_factory_find("videoflip");
  if (!flip) return;
  // The registry can list a factory whose plugin is not loaded yet, and the element type is known
  // only after loading.
  auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(flip)));
  gst_object_unref(flip);
  if (!loaded) return;
  const GType type = gst_element_factory_get_element_type(loaded);
  gst_object_unref(loaded);
  if (type == G_TYPE_INVALID || !gst_element_register(nullptr, "autovideoflip", GST_RANK_NONE, type)) {
    g_printerr("quorvex: no video flip element for the media recorder in the web process\n");
  }
}

}  // namespace qx::desktop::webext
