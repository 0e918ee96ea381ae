// The user's settings: one key file, fichavista/fichavista.conf under
// g_get_user_config_dir(). Every call reads the file afresh and every change
// writes it at once (replacing it whole), so two running programs keep each
// other's settings and nothing waits to be saved at exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace settings {

// Where the settings live.
std::string file_path();

// A group and key name that stands for any text, a file's path included:
// key files cannot hold '=', '[', ']' or line breaks in names (nor start
// one with '#'), so those
// (and anything outside printable ASCII) are %-escaped.
std::string name_for(const std::string& text);

// nullopt when the file, the group or the key is missing, or the value is
// not of the kind asked for.
std::optional<std::string> get_string(const std::string& group,
                                      const std::string& key);
std::optional<int> get_integer(const std::string& group,
                               const std::string& key);
std::vector<std::string> get_string_list(const std::string& group,
                                         const std::string& key);

// False when the file could not be written (the previous one stays).
bool set_string(const std::string& group, const std::string& key,
                const std::string& value);
bool set_integer(const std::string& group, const std::string& key, int value);
bool set_string_list(const std::string& group, const std::string& key,
                     const std::vector<std::string>& values);
// Removes the key, and its group once empty; true when nothing is left of it.
bool remove(const std::string& group, const std::string& key);

}  // namespace settings
