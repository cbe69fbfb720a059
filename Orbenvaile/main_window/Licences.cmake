# Writes the licence list the licences sheet shows: one entry per library the application uses,
# each the copyright file its Debian package ships. Run with -DOUT=<file>.
set(libraries
  "Qt 6=libqt6core6" "FFmpeg (libavcodec, libavutil, libswscale, libswresample)=libavcodec59"
  "Opus=libopus0" "libsodium=libsodium23" "OpenSSL=libssl3" "SQLite=libsqlite3-0" "ICU=libicu72"
  "Asio=libasio-dev" "JSON for Modern C++=nlohmann-json3-dev" "libcurl=libcurl4" "libzip=libzip4"
  "Argon2=libargon2-1" "PulseAudio client library=libpulse0" "libcanberra=libcanberra0"
  "Intel ISA-L=libisal2" "libv4l=libv4l-0" "libX11=libx11-6" "libX11-xcb=libx11-xcb1" "libXtst=libxtst6"
  "libXi=libxi6" "libXrandr=libxrandr2" "libXfixes=libxfixes3" "libXdamage=libxdamage1"
  "libXcomposite=libxcomposite1" "libXext=libxext6" "libXrender=libxrender1" "xkbcommon=libxkbcommon0")
set(text "")
foreach(entry IN LISTS libraries)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  set(file "/usr/share/doc/${package}/copyright")
  if(EXISTS "${file}")
    file(READ "${file}" body)
    string(APPEND text "==== ${name} ====\n\n${body}\n\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
