#include "core/licence.h"

namespace koromi {

const std::string& licence_notice_utf8() {
  // A function-local static, built on the first call (the language makes that first build
  // thread-safe). Every later call returns a reference to this same object, so callers may keep
  // that reference for the rest of the run.
  static const std::string text =
      "■ライセンスについて\n"
      "\n"
      "本ソフトウェアは以下のライブラリを使用しています。\n"
      "This program uses the following libraries.\n"
      "\n"
      "zlib - Copyright (C) 1995-2013 Jean-loup Gailly and Mark Adler. zlib License.\n"
      "libdeflate - Copyright 2016, 2018 Eric Biggers. MIT License.\n"
      "libspng - Copyright (c) 2018-2022 Randy. BSD 2-Clause License.\n"
      "libjpeg-turbo - This software is based in part on the work of the Independent JPEG Group. "
      "IJG License, BSD 3-Clause License and zlib License.\n"
      "GIFLIB - Copyright (c) 1997 Eric S. Raymond. MIT License.\n"
      "libwebp - Copyright (c) 2010, Google Inc. BSD 3-Clause License.\n"
      "Snappy - Copyright 2005 Google Inc. BSD 3-Clause License.\n"
      "Simple DirectMedia Layer (SDL2) - Copyright (C) 1997-2021 Sam Lantinga. zlib License.\n"
      "FreeType - Portions of this software are copyright (C) The FreeType Project "
      "(www.freetype.org). All rights reserved. FreeType License (FTL).\n"
      "Fontconfig - Copyright (C) 2001, 2003 Keith Packard. MIT-style License.\n"
      "\n"
      "THE LIBRARIES ARE PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND.";
  return text;
}

}  // namespace koromi
