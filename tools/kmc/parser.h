#pragma once
// Lexer and parser of the script language (docs/language.md). One statement per line;
// blocks in braces; message text on lines that begin with '>' or with a non-ASCII
// character. Errors are collected; parsing resumes at the next line.
#include <functional>
#include <optional>
#include <string>

#include "ast.h"
#include "diagnostics.h"
#include "source.h"

namespace koromi::kmc {

// Finds an included file: (including file name, path as written) -> its decoded text, or
// nullopt when there is no such file. The resolver reports decoding errors itself.
using IncludeResolver = std::function<std::optional<SourceText>(const std::string& from, const std::string& path)>;

// Parses one script. Includes are read through `resolve` and spliced in place.
ScriptAst parse_script(const SourceText& source, const IncludeResolver& resolve, Diagnostics& diag);

}  // namespace koromi::kmc
