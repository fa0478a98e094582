// File-system access, with every failure in one text form: "open PATH: no such file or
// directory" (operation, path, lower-case reason).
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The system's reason for an errno value, in lower case ("no such file or directory").
std::string errorReason(int err);

// The text of a failed operation on a path, from an errno value.
std::string fileError(std::string_view op, std::string_view path, int err);

// The whole content of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes data to path: created with 0644 or cut to zero length in place (keeping its mode);
// all bytes written, then closed. Returns the first failure's text, or nullopt.
std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data);

// Creates path and its parents with 0755; an existing directory is success.
// Returns the failure's text ("mkdir PATH: reason"), or nullopt.
std::optional<std::string> makeDirectories(const std::string& path);

// True when a status test of path, following links, succeeds.
bool pathExists(const std::string& path);
