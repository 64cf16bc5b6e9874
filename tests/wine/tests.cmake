# End-to-end tests of KEBviewer.exe under Wine and Xvfb (MinGW build only): pytest files
# in tests/wine/, driven through kebdrive.exe and the kebwine.py harness.
if(WIN32)
  set(KEB_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})

  # The window driver: a console program run under the same Wine as the viewer.
  add_executable(kebdrive ${KEB_WINE_DIR}/kebdrive.cpp)
  target_link_libraries(kebdrive PRIVATE user32 shell32)

  # A resource-only language module: the program's string table with five texts changed
  # (two of start-up, three of the handshake).
  file(READ ${CMAKE_SOURCE_DIR}/resources/StringTable.inc keb_strings)
  foreach(change "50024|Quillmar Remote info (language module)" "50035|Argument error (language module)"
                 "50427|No supported authentication methods! (language module)"
                 "50454|The server's key agreement values were refused (language module): "
                 "50475|No valid sub-type (language module)")
    string(REPLACE "|" ";" change "${change}")
    list(GET change 0 id)
    list(GET change 1 text)
    string(REGEX REPLACE "KEB_STRING\\(${id}, \"[^\n]*\"\\)" "KEB_STRING(${id}, \"${text}\")" keb_strings
           "${keb_strings}")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-src/keblang_strings.inc CONTENT "${keb_strings}"
       @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/StringTable.inc)
  # The script includes the generated table: a changed table makes the module anew.
  set_source_files_properties(${KEB_WINE_DIR}/keblang_test.rc PROPERTIES OBJECT_DEPENDS
                              ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-src/keblang_strings.inc)
  add_library(keblang_test MODULE ${KEB_WINE_DIR}/keblang_test.rc)
  target_include_directories(keblang_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-src)
  set_target_properties(keblang_test PROPERTIES OUTPUT_NAME keblang PREFIX "" SUFFIX ".dll" LINKER_LANGUAGE C
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wine-lang)
  target_link_options(keblang_test PRIVATE -nostdlib -Wl,-e,0)

  # A language module made for an older version: neither the listening tip nor the
  # handshake's texts, save the identity prompt's as a format that takes another argument,
  # and one text translated faithfully (the error number). Like every language module of
  # the tests it holds no menus.
  file(READ ${CMAKE_SOURCE_DIR}/resources/StringTable.inc keb_older_strings)
  string(REGEX REPLACE "KEB_STRING\\(101, [^\n]*\n" "" keb_older_strings "${keb_older_strings}")
  string(REGEX REPLACE "KEB_STRING\\(50[45][0-9][0-9], [^\n]*\n" "" keb_older_strings "${keb_older_strings}")
  string(REPLACE "KEB_STRING(50263, \"Error number: %d\")" "KEB_STRING(50263, \"Error number (language module): %d\")"
         keb_older_strings "${keb_older_strings}")
  string(APPEND keb_older_strings "KEB_STRING(50458, \"Fingerprint (language module): %d\")\n")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-older-src/keblang_strings.inc
       CONTENT "${keb_older_strings}" @ONLY)
  set_property(SOURCE ${KEB_WINE_DIR}/keblang_test.rc APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-older-src/keblang_strings.inc)
  add_library(keblang_older MODULE ${KEB_WINE_DIR}/keblang_test.rc)
  target_include_directories(keblang_older PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-older-src)
  set_target_properties(keblang_older PROPERTIES OUTPUT_NAME keblang PREFIX "" SUFFIX ".dll" LINKER_LANGUAGE C
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wine-lang-older)
  target_link_options(keblang_older PRIVATE -nostdlib -Wl,-e,0)

  keb_wine_pytest_files(wine ${KEB_WINE_DIR} EXTRA_ENVIRONMENT "KEB_LANG_DLL=$<TARGET_FILE:keblang_test>"
                        "KEB_PROJECT_VERSION=${PROJECT_VERSION}")
endif()
