#pragma once
// The registry store: the values scripts read with the registry command, kept in a text
// file of the engine's own, since this host has no registry. A game's installer or the
// player may fill it; the engine reads it and deletes keys from it.
//
// Format (UTF-8, one item per line):
//   ; a comment                               (also '#')
//   [HKEY_CURRENT_USER\Software\Maker\Game]   a key: its full path, root name first
//   Volume=80                                 a value of that key: name=text
// Key paths compare with ASCII case ignored after the root name, which must be written
// exactly; value names ignore ASCII case too. In value texts "\\" stands for a backslash,
// "\n" and "\r" for line breaks; any other text is taken as it is. The first value of a
// name wins.
//
// Threads: script thread only. Every call reads the file afresh, so edits made while the
// game runs are seen.
#include <string>
#include <string_view>

namespace koromi::persist {

class RegistryStore {
 public:
  explicit RegistryStore(std::string path = default_path()) : m_path(std::move(path)) {}

  // $XDG_CONFIG_HOME/koromi/registry.ini (XDG_CONFIG_HOME defaults to ~/.config).
  static std::string default_path();
  const std::string& path() const { return m_path; }
  void set_path(std::string path) { m_path = std::move(path); }

  // The value `name` of key `key` (both Shift-JIS, backslash separators) as Shift-JIS.
  // False when the file, key or value is missing, or the value has characters Shift-JIS
  // cannot hold.
  bool read(std::string_view key, std::string_view name, std::string& value) const;

  // Sets a value, creating the file and key as needed (tools, tests, games' own setup).
  bool write(std::string_view key, std::string_view name, std::string_view value) const;

  // Deletes a key with its values and every key below it. False when the file cannot be
  // rewritten; true (nothing changed) when there was no such key. With `subkeys` Keep a
  // key that has keys below it is left whole and the call answers false (the scripts'
  // clean-up deletes one key, never a tree it did not name).
  enum class Subkeys { Delete, Keep };
  bool delete_key(std::string_view key, Subkeys subkeys = Subkeys::Delete) const;

  // Deletes one value of a key. False when the file cannot be rewritten; true (nothing
  // changed) when there was no such value.
  bool delete_value(std::string_view key, std::string_view name) const;

 private:
  std::string m_path;
};

}  // namespace koromi::persist
