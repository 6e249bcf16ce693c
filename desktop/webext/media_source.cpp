// The program's web-process extension: a GStreamer source element for the
// media scheme (media_protocol.h), registered in the web process before the
// page's first media element is made. The media element hands the scheme's
// URLs to GStreamer (the program allows the scheme for it) and this element
// reads the file by pread on GStreamer's own threads, a block at a time, so
// a video of gigabytes never sits in memory and seeking is a byte offset.
//
// The element is the access control: WebKit does not fetch these URLs
// itself and keeps the canvas readable, so whatever this element would open
// the page could read. It opens only ids the program registered (the table
// given at start and the registration messages after it); anything else
// fails to start and the media element reports an error.
#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/webext/media_protocol.h"

namespace {

using namespace qx::desktop;

std::mutex g_mutex;
std::map<std::string, std::string> g_paths;  // id → path

bool plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void add_entry(const char* id, const char* path) {
  const std::string url = std::string(media::kUrlPrefix) + id;
  if (media::id_of_url(url).empty() || !plain_path(path)) return;
  std::lock_guard lock(g_mutex);
  g_paths[id] = path;
}

std::optional<std::string> path_of(const std::string& id) {
  std::lock_guard lock(g_mutex);
  auto it = g_paths.find(id);
  if (it == g_paths.end()) return std::nullopt;
  return it->second;
}

struct MediaSrc {
  GstBaseSrc parent;
  gchar* uri;
  gchar* id;
  int fd;
  guint64 size;
};
struct MediaSrcClass {
  GstBaseSrcClass parent_class;
};

void media_src_uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(MediaSrc, media_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, media_src_uri_handler_init))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

MediaSrc* self_of(gpointer p) { return reinterpret_cast<MediaSrc*>(p); }

gboolean media_src_start(GstBaseSrc* base) {
  MediaSrc* self = self_of(base);
  auto path = self->id ? path_of(self->id) : std::nullopt;
  if (!path) {
    GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("not a file this page may play"), (nullptr));
    return FALSE;
  }
  // The path was resolved when it was registered: a link put in its place
  // since then is not followed.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("the file cannot be read"), (nullptr));
    return FALSE;
  }
  self->fd = fd;
  self->size = static_cast<guint64>(st.st_size);
  return TRUE;
}

gboolean media_src_stop(GstBaseSrc* base) {
  MediaSrc* self = self_of(base);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  self->size = 0;
  return TRUE;
}

gboolean media_src_get_size(GstBaseSrc* base, guint64* size) {
  MediaSrc* self = self_of(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

gboolean media_src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn media_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buf) {
  MediaSrc* self = self_of(base);
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize want = static_cast<gsize>(std::min<guint64>({guint64{length}, guint64{map.size}, self->size - offset}));
  gsize got = 0;
  while (got < want) {
    ssize_t n = ::pread(self->fd, map.data + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buf, &map);
  if (got == 0) {
    if (want == 0) return GST_FLOW_EOS;
    GST_ELEMENT_ERROR(base, RESOURCE, READ, ("the file cannot be read"), (nullptr));
    return GST_FLOW_ERROR;
  }
  gst_buffer_resize(buf, 0, static_cast<gssize>(got));
  GST_BUFFER_OFFSET(buf) = offset;
  GST_BUFFER_OFFSET_END(buf) = offset + got;
  return GST_FLOW_OK;
}

void media_src_finalize(GObject* object) {
  MediaSrc* self = self_of(object);
  if (self->fd >= 0) ::close(self->fd);
  g_free(self->uri);
  g_free(self->id);
  G_OBJECT_CLASS(media_src_parent_class)->finalize(object);
}

void media_src_class_init(MediaSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = media_src_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Quorvex media source", "Source/File",
                                        "Reads the local videos the program registered", "Quorvex");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = media_src_start;
  base->stop = media_src_stop;
  base->get_size = media_src_get_size;
  base->is_seekable = media_src_is_seekable;
  base->fill = media_src_fill;
}

void media_src_init(MediaSrc* self) {
  self->fd = -1;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  // Demuxers ask for what they need; this is the size of plain reads.
  gst_base_src_set_blocksize(GST_BASE_SRC(self), 256 * 1024);
}

GstURIType media_src_uri_type(GType) { return GST_URI_SRC; }

const gchar* const* media_src_protocols(GType) {
  static const std::string scheme(media::kScheme);
  static const gchar* protocols[] = {scheme.c_str(), nullptr};
  return protocols;
}

gchar* media_src_get_uri(GstURIHandler* handler) { return g_strdup(self_of(handler)->uri); }

gboolean media_src_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  MediaSrc* self = self_of(handler);
  GstState state = GST_STATE(self);
  if (state != GST_STATE_NULL && state != GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the source is already open");
    return FALSE;
  }
  std::string_view id = uri ? media::id_of_url(uri) : std::string_view();
  if (id.empty()) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not a media URL");
    return FALSE;
  }
  g_free(self->uri);
  g_free(self->id);
  self->uri = g_strdup(uri);
  self->id = g_strndup(id.data(), id.size());
  return TRUE;
}

void media_src_uri_handler_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = media_src_uri_type;
  i->get_protocols = media_src_protocols;
  i->get_uri = media_src_get_uri;
  i->set_uri = media_src_set_uri;
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "quorvexmediasrc", GST_RANK_PRIMARY, media_src_get_type());
}

void message_received(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), media::kRegisterMessage) != 0) return;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return;
  const gchar* id = nullptr;
  const gchar* path = nullptr;
  g_variant_get(params, "(&s&s)", &id, &path);
  add_entry(id, path);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* table = const_cast<GVariant*>(user_data);
  if (table && g_variant_is_of_type(table, G_VARIANT_TYPE(media::kTableType))) {
    GVariantIter iter;
    const gchar* id = nullptr;
    const gchar* path = nullptr;
    g_variant_iter_init(&iter, table);
    while (g_variant_iter_next(&iter, "{&s&s}", &id, &path)) add_entry(id, path);
  }
  g_signal_connect(extension, "user-message-received", G_CALLBACK(message_received), nullptr);

  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_printerr("quorvex: GStreamer did not start in the web process: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "quorvexmedia",
                                  "Local videos the program registered", plugin_init, "1.0", "Proprietary",
                                  "quorvex", "quorvex", "https://kelmora.invalid/")) {
    g_printerr("quorvex: the media source could not be registered in the web process\n");
  }
}
