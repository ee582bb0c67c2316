# The platform, and the one rule that picks a platform's files.
#
# Each folder of the loader is one layer and builds one library,
# loader_<folder>, with loader_layer() below. A layer's platform-free sources
# are listed in its CMakeLists.txt; its platform's files are picked by their
# names alone: <module>_<suffix>.cpp for each suffix the platform has.
#
#   posix: Linux: the Qt 6 panel backend (*_qt), termios and POSIX (*_posix)
#   win32: Windows (mingw-w64): the Win32 backends (*_win32)
#   fake:  the libFuzzer build: no backend at all (the panel layer runs with
#          the renderer that shows no window); fuzz/ brings what stands in for
#          the serial ports and the pauses (clang)
#
# Layers, bottom first; each links only the ones below it:
#   base   what every layer shares: paths, whole-file reading and writing,
#          the language table, the settings file, Delay, the worker pool
#   ui     the panel layer: its model, and the renderer that shows no window;
#          the toolkit's renderer is loader_ui_window, which only a program
#          that shows a window links
#   image  the firmware image, its checksum and its SHA-256
#   serial the serial layer: the ports, the port map, the port watch,
#          presence and the USB identity behind a port
#   report the report of an ended update (its stage, its JSON and CSV
#          files) and the day's index of reports
#   update the core: the update record, the dialogue, the transfer worker,
#          the port scan, the update timer, the end of an update, the journal,
#          the quit requests and the session's hold, and the door
#          (update/loader_core.h), the one way in for a front end
#   app    the window: start-up and shutdown, its presenter, the language
#          buttons, the driver step (and the program's main module)
#   cli    the command-line loader, over the same core
set(LOADER_LAYERS base ui image serial report update app cli)

if(LOADER_FUZZ)
  set(LOADER_PLATFORM fake)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(LOADER_PLATFORM win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(LOADER_PLATFORM posix)
else()
  message(FATAL_ERROR "No backends for ${CMAKE_SYSTEM_NAME} yet")
endif()

# What each platform adds to a layer: the suffixes of its files, the system
# libraries they call, and target properties.
if(LOADER_PLATFORM STREQUAL "posix")
  set(LOADER_BACKEND_SUFFIXES posix qt)
  set(LOADER_SYSTEM_LIBS_ui Qt6::Widgets)
  # libgcrypt: the image's SHA-256, the release's Ed25519 signature and its
  # BLAKE2b-512 hash.
  set(LOADER_SYSTEM_LIBS_image gcrypt)
  # libsystemd's sd-bus: the session is asked to wait during an update.
  set(LOADER_SYSTEM_LIBS_update PkgConfig::LIBSYSTEMD)
  # moc needs nothing built first: without this the moc step would wait for
  # the layers below.
  set(LOADER_PROPERTIES_ui AUTOMOC ON AUTOGEN_ORIGIN_DEPENDS OFF)
elseif(LOADER_PLATFORM STREQUAL "win32")
  set(LOADER_BACKEND_SUFFIXES win32)
  # ntdll: the system's own test for DOS device names (RtlIsDosDeviceName_U);
  # winmm: the 1 ms timer resolution the pauses ask for.
  set(LOADER_SYSTEM_LIBS_base ntdll winmm)
  set(LOADER_SYSTEM_LIBS_ui comctl32 uxtheme gdi32 ole32 oleaut32 oleacc windowscodecs uuid)
  # bcrypt: the image's SHA-256. libgcrypt (Debian's libgcrypt-mingw-w64-dev,
  # with its libgpg-error; static like everything else, by the toolchain's
  # -static): the release's Ed25519 signature and its BLAKE2b-512 hash, which
  # the system's BCrypt does not offer.
  set(LOADER_SYSTEM_LIBS_image bcrypt gcrypt gpg-error ws2_32)
  # setupapi: the USB identity behind a COM port (its device records).
  set(LOADER_SYSTEM_LIBS_serial winmm setupapi)
else()
  set(LOADER_BACKEND_SUFFIXES fake)
endif()

# loader_layer(<folder> [SOURCES <file>...] [OBJECTS <object library>...]
#              [BACKENDS_APART <name>])
# Builds loader_<folder> from the listed sources, the objects of the listed
# object libraries and the platform's files of that folder, linked to the
# layer just below it. With BACKENDS_APART, the platform's files (with their
# system libraries and properties) go into <name> instead, over
# loader_<folder>: a library a program links by choice, whose objects always
# go into that program (a platform without such files has no <name>).
function(loader_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BACKENDS_APART" "SOURCES;OBJECTS")
  set(dir ${CMAKE_SOURCE_DIR}/${folder})
  set(backends)
  foreach(suffix IN LISTS LOADER_BACKEND_SUFFIXES)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_${suffix}.cpp)
    list(APPEND backends ${found})
  endforeach()
  list(SORT backends)
  set(objects)
  foreach(lib IN LISTS ARG_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(system_libs ${LOADER_SYSTEM_LIBS_${folder}})
  set(properties ${LOADER_PROPERTIES_${folder}})
  if(ARG_BACKENDS_APART)
    set(apart ${backends})
    set(backends)
    set(system_libs)
    set(properties)
  endif()
  add_library(loader_${folder} STATIC ${ARG_SOURCES} ${backends} ${objects})
  target_include_directories(loader_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  list(FIND LOADER_LAYERS ${folder} index)
  if(index GREATER 0)
    math(EXPR below "${index} - 1")
    list(GET LOADER_LAYERS ${below} lower)
    target_link_libraries(loader_${folder} PUBLIC loader_${lower})
  endif()
  target_link_libraries(loader_${folder} PUBLIC Threads::Threads PRIVATE ${system_libs})
  if(properties)
    set_target_properties(loader_${folder} PROPERTIES ${properties})
  endif()
  if(ARG_BACKENDS_APART AND apart)
    # Objects, not an archive: what they define wins over an archive's member
    # of the same name, whatever the order of the link line.
    set(name ${ARG_BACKENDS_APART})
    add_library(${name}_objects OBJECT ${apart})
    target_link_libraries(${name}_objects PUBLIC loader_${folder} ${LOADER_SYSTEM_LIBS_${folder}})
    if(LOADER_PROPERTIES_${folder})
      set_target_properties(${name}_objects PROPERTIES ${LOADER_PROPERTIES_${folder}})
    endif()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${name}_objects $<TARGET_OBJECTS:${name}_objects>)
  endif()
endfunction()
