# Installed layout and the Debian package.
#
#   bin/brievon, bin/brievon-cli
#   libexec/brievon/brievon-cli-documents   the document commands of brievon-cli (it hands them over)
#   share/brievon/assets/            the assets (core::packaged_resources_dir() finds share/brievon
#                                    beside the bin folder of the running program)
#   share/applications/, share/icons/hicolor/scalable/apps/, share/metainfo/   desktop integration
#   share/man/man1/                  manual pages
#   share/bash-completion/completions/brievon-cli   completion of brievon-cli (written at build time)
#   share/doc/brievon/               copyright (DEP-5) and changelog.gz
#
# The tools and the Tesseract language data are the system's (package dependencies below).
# Tests and benchmarks install nothing.
include(GNUInstallDirs)

set(BRIEVON_APP_ID fr.brievon.Brievon)
set(brv_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(brv_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

configure_file(${brv_pkg_src}/${BRIEVON_APP_ID}.metainfo.xml.in ${brv_pkg_out}/${BRIEVON_APP_ID}.metainfo.xml @ONLY)
set(brv_manpages)
foreach(page brievon brievon-cli)
  configure_file(${brv_pkg_src}/${page}.1 ${brv_pkg_out}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${brv_pkg_out}/${page}.1.gz
                     COMMAND sh -c "gzip -9nc '${brv_pkg_out}/${page}.1' > '${brv_pkg_out}/${page}.1.gz'"
                     DEPENDS ${brv_pkg_out}/${page}.1 VERBATIM)
  list(APPEND brv_manpages ${brv_pkg_out}/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${brv_pkg_out}/changelog.gz
                   COMMAND sh -c "gzip -9nc '${brv_pkg_src}/changelog' > '${brv_pkg_out}/changelog.gz'"
                   DEPENDS ${brv_pkg_src}/changelog VERBATIM)
add_custom_target(brv_manpages ALL DEPENDS ${brv_manpages} ${brv_pkg_out}/changelog.gz)

install(TARGETS brievon brievon-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS brievon-cli-documents RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brievon)
install(FILES ${CMAKE_SOURCE_DIR}/assets/google_credentials_editor.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brievon/assets)
install(FILES ${brv_pkg_src}/${BRIEVON_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${brv_pkg_src}/${BRIEVON_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${brv_pkg_out}/${BRIEVON_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${brv_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${brv_pkg_out}/brievon-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brievon-cli)
install(FILES ${brv_pkg_src}/copyright ${brv_pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brievon)

# Debian package (cpack -G DEB; scripts/package drives it). Dependencies are Debian 12
# package names; dpkg-shlibdeps adds the version bounds of the linked libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brievon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brievon")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "assistant courrier et pièces jointes pour cabinets d'avocats")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brievon lit une boîte aux lettres (Gmail, Microsoft 365, Proton Mail Bridge
ou tout serveur IMAP) sans la modifier et range les pièces jointes d'un mail
dans le dossier du client et de l'affaire : originaux, PDF, texte du mail,
OCR. Une boîte à outils ajoute l'OCR de fichiers et de dossiers, la
compression, le découpage et la compilation de PDF. L'outil brievon-cli
donne les mêmes traitements en ligne de commande.")
set(BRIEVON_DEB_MAINTAINER "Brievon <paquets@brievon.fr>" CACHE STRING "Maintainer field of the Debian package")
if(BRIEVON_DEB_MAINTAINER MATCHES "@localhost>?$")   # the address of earlier builds, which no mail reaches
  set(BRIEVON_DEB_MAINTAINER "Brievon <paquets@brievon.fr>" CACHE STRING "Maintainer field of the Debian package" FORCE)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRIEVON_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps, with their version bounds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the commands the programs start, and the plugins and data
# they load at run time. One package per entry with its reason; a subsystem that starts a new
# command or loads new data appends its package here (list(APPEND BRIEVON_DEB_DEPENDS ...)).
set(BRIEVON_DEB_DEPENDS
  qt6-qpa-plugins                # Qt's platform plugins (xcb), loaded at start
  qt6-translations-l10n          # Qt's own texts in French (qtbase_fr.qm)
  libsecret-1-0                  # the Secret Service client QtKeychain loads at run time
  tesseract-ocr-fra              # the French data of libtesseract
  ghostscript                    # gs: PDF compression
  libreoffice-writer-nogui       # soffice: Office documents to PDF (text,
  libreoffice-calc-nogui         #   spreadsheets,
  libreoffice-impress-nogui      #   presentations)
  xdg-utils                      # xdg-open, xdg-mime: opening attachments and files
  fonts-liberation2              # the faces embedded in every PDF text: Liberation Sans,
  fonts-dejavu-core              #   then DejaVu Sans
  fonts-symbola                  #   and Symbola for what it lacks (FreeType and fontconfig,
                                 #   which find and read them, are linked: dpkg-shlibdeps)
  fonts-noto-color-emoji         # the window's pictographs
)
list(REMOVE_DUPLICATES BRIEVON_DEB_DEPENDS)
list(JOIN BRIEVON_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# A Secret Service for the passwords and tokens; Qt's native Wayland support (else XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
include(CPack)

# Light checks of the installed desktop files (tools missing: the test is skipped).
if(BRIEVON_BUILD_TESTS)
  set(brv_skip 77)
  add_test(NAME packaging_desktop_entry
           COMMAND sh -c "command -v desktop-file-validate >/dev/null || exit ${brv_skip};
                          out=$(desktop-file-validate \"$0\" 2>&1) && [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                   ${brv_pkg_src}/${BRIEVON_APP_ID}.desktop)
  add_test(NAME packaging_metainfo
           COMMAND sh -c "command -v appstreamcli >/dev/null || exit ${brv_skip}; appstreamcli validate --no-net \"$0\""
                   ${brv_pkg_out}/${BRIEVON_APP_ID}.metainfo.xml)
  add_test(NAME packaging_manpages
           COMMAND sh -c "command -v groff >/dev/null || exit ${brv_skip}; for p in \"$@\"; do
                          out=$(LC_ALL=C.UTF-8 groff -K utf8 -man -ww -z \"$p\" 2>&1) || exit 1;
                          [ -z \"$out\" ] || { echo \"$p: $out\"; exit 1; }; done"
                   sh ${brv_pkg_out}/brievon.1 ${brv_pkg_out}/brievon-cli.1)
  add_test(NAME packaging_icon
           COMMAND sh -c "command -v xmllint >/dev/null || exit ${brv_skip}; xmllint --noout \"$0\""
                   ${brv_pkg_src}/${BRIEVON_APP_ID}.svg)
  add_test(NAME packaging_install_tree COMMAND sh ${CMAKE_SOURCE_DIR}/tests/packaging/install_tree.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging_install_tree PROPERTIES PASS_REGULAR_EXPRESSION "Brievon ${PROJECT_VERSION}\n$")
  add_test(NAME packaging_manpage_commands
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/packaging/manpage_commands.sh $<TARGET_FILE:brievon-cli>
                   ${brv_pkg_out}/brievon-cli.1)
  # The package as lintian sees it (about 20 s: cpack of this build, then lintian).
  add_test(NAME packaging_lintian COMMAND sh ${CMAKE_SOURCE_DIR}/tests/packaging/lintian.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging_lintian PROPERTIES SKIP_RETURN_CODE ${brv_skip} TIMEOUT 600)
  add_test(NAME packaging_cli_version COMMAND brievon-cli --version)
  set_tests_properties(packaging_cli_version PROPERTIES PASS_REGULAR_EXPRESSION "^Brievon ${PROJECT_VERSION}\n$")
  set_tests_properties(packaging_desktop_entry packaging_metainfo packaging_manpages packaging_icon
                       PROPERTIES SKIP_RETURN_CODE ${brv_skip})
endif()
