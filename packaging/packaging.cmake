# Install rules and the Debian package; read by the top-level CMakeLists.txt
# after everything else in it.
#
# Layout under the prefix (/usr in the package, /usr/local by default for
# `cmake --install`): the programs live together in lib/tolvar, because the
# front-end and the console command find the engine in their own folder;
# bin/ holds links to the two commands meant for people, never the engine
# itself under its generic name "core".
set(program_dir lib/tolvar)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(staged ${CMAKE_BINARY_DIR}/packaging)

# A relative link in bin/ to a program in lib/tolvar: bin and lib are
# siblings under the prefix, wherever that is. file(INSTALL) copies a link
# as a link.
function(tolvar_install_command target)
  install(TARGETS ${target} RUNTIME DESTINATION ${program_dir})
  file(CREATE_LINK ../${program_dir}/${target} ${staged}/bin/${target} SYMBOLIC)
  install(FILES ${staged}/bin/${target} DESTINATION bin)
endfunction()

file(MAKE_DIRECTORY ${staged}/bin)
install(TARGETS core RUNTIME DESTINATION ${program_dir})
if(TARGET marvik)
  tolvar_install_command(marvik)
endif()
# The console command, beside the engine it runs.
if(TARGET tolvar)
  tolvar_install_command(tolvar)
endif()
# The batch over several hosts, a script beside the engine.
include(${packaging_dir}/tolvar-batch.cmake)

# Manual pages, gzipped the way Debian wants them (-9, no name or time
# stamp, so that the bytes depend on the text alone).
set(man_pages tolvar)
if(TARGET marvik)
  list(APPEND man_pages marvik)
endif()
# Files made at build time, for the install rules.
set(generated)
foreach(page IN LISTS man_pages)
  configure_file(${packaging_dir}/${page}.1 ${staged}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${staged}/${page}.1.gz
    COMMAND gzip -9n -c ${staged}/man/${page}.1 > ${staged}/${page}.1.gz
    DEPENDS ${staged}/man/${page}.1 VERBATIM)
  list(APPEND generated ${staged}/${page}.1.gz)
  install(FILES ${staged}/${page}.1.gz DESTINATION share/man/man1)
endforeach()

# The package's maintainer, also named in the Debian changelog.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The tolvar developers <tolvar@example.org>")
# The Debian revision of this packaging of the project's version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(TOLVAR_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
configure_file(${packaging_dir}/changelog.Debian.in ${staged}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${staged}/changelog.Debian.gz
  COMMAND gzip -9n -c ${staged}/changelog.Debian > ${staged}/changelog.Debian.gz
  DEPENDS ${staged}/changelog.Debian VERBATIM)
list(APPEND generated ${staged}/changelog.Debian.gz)
install(FILES ${packaging_dir}/copyright ${staged}/changelog.Debian.gz DESTINATION share/doc/tolvar)

if(TARGET marvik)
  install(FILES ${CMAKE_SOURCE_DIR}/marvik/marvik.desktop DESTINATION share/applications)
  install(FILES ${packaging_dir}/marvik.svg DESTINATION share/icons/hicolor/scalable/apps)
  # The 256x256 bitmap of the icon, rendered from the SVG.
  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(icon_png ${staged}/icons/256x256/marvik.png)
    add_custom_command(OUTPUT ${icon_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/icons/256x256
      COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${icon_png} ${packaging_dir}/marvik.svg
      DEPENDS ${packaging_dir}/marvik.svg VERBATIM)
    list(APPEND generated ${icon_png})
    install(FILES ${icon_png} DESTINATION share/icons/hicolor/256x256/apps)
  else()
    message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: no 256x256 icon is installed")
  endif()
  set(metainfo io.github.tolvar.marvik.metainfo.xml)
  configure_file(${packaging_dir}/${metainfo}.in ${staged}/${metainfo} @ONLY)
  install(FILES ${staged}/${metainfo} DESTINATION share/metainfo)
endif()
add_custom_target(packaging_files ALL DEPENDS ${generated})

# The Debian package: `cpack -G DEB` in the build folder, or
# scripts/build_package.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tolvar developers")
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless and lossy PNG and JPEG optimizer")
# What the package holds, for its description: "a, b and c".
set(package_parts "the engine")
if(TARGET marvik)
  list(APPEND package_parts "its desktop front-end marvik (Qt 6)")
endif()
if(TARGET tolvar)
  list(APPEND package_parts "the console command tolvar")
endif()
list(POP_BACK package_parts package_last)
list(JOIN package_parts ", " package_holds)
if(package_holds)
  string(APPEND package_holds " and\n")
endif()
string(APPEND package_holds "${package_last}")
# The extended description; CPack puts the summary line before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tolvar makes PNG (also animated PNG) and JPEG files smaller in place. It
walks the folders it is given, works on several files at once, and replaces
a file only by a strictly smaller result that decodes correctly, written to
a fresh file and renamed over the original, so that no file is ever lost.
In lossless mode the decoded pixels stay exactly as they were; otherwise it
judges how much loss an image can take.

The package holds ${package_holds}.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tolvar-batch spreads jobs over ssh hosts with GNU parallel and reads the
# engine's report with jq; rsync only for hosts that do not mount the store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel, jq, openssh-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rsync")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# The package test: builds the package from this build folder, unpacks it
# and checks it (root only: skipped otherwise). Not part of the quick set.
if(TOLVAR_TESTS)
  add_test(NAME package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION} ${TOLVAR_DEB_VERSION}
      ${CMAKE_CPACK_COMMAND} $<TARGET_EXISTS:marvik> $<TARGET_EXISTS:tolvar>)
  set_tests_properties(package PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 170)
endif()
