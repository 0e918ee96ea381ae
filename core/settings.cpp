#include "settings.h"

#include <glib.h>

#include <functional>
#include <memory>

namespace settings {

namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

// The file as it stands now; empty when it is missing or unreadable, so a
// damaged file costs the settings, never the program.
KeyFile load() {
  KeyFile file(g_key_file_new(), &g_key_file_free);
  g_key_file_load_from_file(file.get(), file_path().c_str(),
                            G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return file;
}

bool save(GKeyFile* file) {
  const std::string path = file_path();
  gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  // Written to a temporary file and renamed over the old one.
  return g_key_file_save_to_file(file, path.c_str(), nullptr);
}

bool change(const std::function<void(GKeyFile*)>& edit) {
  KeyFile file = load();
  edit(file.get());
  return save(file.get());
}

}  // namespace

std::string file_path() {
  // Freed however the copy ends, out of memory too.
  const std::unique_ptr<gchar, void (*)(gpointer)> path(
      g_build_filename(g_get_user_config_dir(), "fichavista",
                       "fichavista.conf", nullptr),
      &g_free);
  return std::string(path.get());
}

std::string name_for(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : text) {
    if (c > ' ' && c < 0x7F && c != '=' && c != '[' && c != ']' && c != '%' &&
        c != '#') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  return name;
}

std::optional<std::string> get_string(const std::string& group,
                                      const std::string& key) {
  KeyFile file = load();
  gchar* value =
      g_key_file_get_string(file.get(), group.c_str(), key.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

std::optional<int> get_integer(const std::string& group,
                               const std::string& key) {
  KeyFile file = load();
  GError* error = nullptr;
  const int value =
      g_key_file_get_integer(file.get(), group.c_str(), key.c_str(), &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> get_string_list(const std::string& group,
                                         const std::string& key) {
  KeyFile file = load();
  std::vector<std::string> values;
  gchar** list = g_key_file_get_string_list(file.get(), group.c_str(),
                                            key.c_str(), nullptr, nullptr);
  for (gchar** v = list; v && *v; ++v) values.emplace_back(*v);
  g_strfreev(list);
  return values;
}

bool set_string(const std::string& group, const std::string& key,
                const std::string& value) {
  return change([&](GKeyFile* file) {
    g_key_file_set_string(file, group.c_str(), key.c_str(), value.c_str());
  });
}

bool set_integer(const std::string& group, const std::string& key, int value) {
  return change([&](GKeyFile* file) {
    g_key_file_set_integer(file, group.c_str(), key.c_str(), value);
  });
}

bool set_string_list(const std::string& group, const std::string& key,
                     const std::vector<std::string>& values) {
  std::vector<const gchar*> list;
  for (const std::string& v : values) list.push_back(v.c_str());
  return change([&](GKeyFile* file) {
    g_key_file_set_string_list(file, group.c_str(), key.c_str(), list.data(),
                               list.size());
  });
}

bool remove(const std::string& group, const std::string& key) {
  KeyFile file = load();
  if (!g_key_file_has_key(file.get(), group.c_str(), key.c_str(), nullptr))
    return true;
  g_key_file_remove_key(file.get(), group.c_str(), key.c_str(), nullptr);
  gsize left = 0;
  g_strfreev(g_key_file_get_keys(file.get(), group.c_str(), &left, nullptr));
  if (left == 0) g_key_file_remove_group(file.get(), group.c_str(), nullptr);
  return save(file.get());
}

}  // namespace settings
