# Desktop integration of a per-user install: `cmake --install` writes the
# desktop entry $XDG_DATA_HOME/applications/com.tarrow.Kestrin.desktop
# (Exec=<prefix>/bin/kestrin %U, the .torrent and magnet types) and the
# hicolor icon, refreshes the desktop database, and makes Kestrin the
# handler of a type only where the user has none. Nothing is written under
# DESTDIR (a package does this its own way) or while the environment holds
# KESTRIN_SKIP_DESKTOP_INTEGRATION (the tests' other installs).

install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND \"\$ENV{KESTRIN_SKIP_DESKTOP_INTEGRATION}\" STREQUAL \"\")
    set(_data \"\$ENV{XDG_DATA_HOME}\")
    if(NOT IS_ABSOLUTE \"\${_data}\")
      set(_data \"\$ENV{HOME}/.local/share\")
    endif()
    set(_exec \"\${CMAKE_INSTALL_PREFIX}/bin/kestrin\")
    if(_exec MATCHES \"[ \\\"'\\\\\\\\]\")
      set(KESTRIN_EXEC \"\\\"\${_exec}\\\"\")
    else()
      set(KESTRIN_EXEC \"\${_exec}\")
    endif()
    set(KESTRIN_TRY_EXEC \"\${_exec}\")
    file(MAKE_DIRECTORY \"\${_data}/applications\" \"\${_data}/icons/hicolor/scalable/apps\")
    configure_file(\"${PROJECT_SOURCE_DIR}/Resources/desktop/com.tarrow.Kestrin.desktop.in\"
                   \"\${_data}/applications/com.tarrow.Kestrin.desktop\" @ONLY)
    file(COPY_FILE \"${PROJECT_SOURCE_DIR}/Resources/desktop/com.tarrow.Kestrin.svg\"
                   \"\${_data}/icons/hicolor/scalable/apps/com.tarrow.Kestrin.svg\")
    message(STATUS \"Desktop entry: \${_data}/applications/com.tarrow.Kestrin.desktop\")
    find_program(_update_database update-desktop-database)
    if(_update_database)
      execute_process(COMMAND \"\${_update_database}\" \"\${_data}/applications\" RESULT_VARIABLE _rc)
    endif()
    find_program(_xdg_mime xdg-mime)
    if(_xdg_mime)
      foreach(_type application/x-bittorrent x-scheme-handler/magnet)
        execute_process(COMMAND \"\${_xdg_mime}\" query default \"\${_type}\"
                        OUTPUT_VARIABLE _current OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_current STREQUAL \"\")
          execute_process(COMMAND \"\${_xdg_mime}\" default com.tarrow.Kestrin.desktop \"\${_type}\")
        endif()
      endforeach()
    endif()
  endif()
")
