# cmake -DOUTPUT=… -DSOURCE_DIR=… -DVERSION=… -DBUILD_NUMBER=… -P WriteInfo.cmake
# Writes Info.json; the file changes only when its contents do.

function(json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(revision "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --verify -q HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(revision "${head}")
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc ERROR_QUIET)
    if(NOT status_rc EQUAL 0 OR NOT changes STREQUAL "")
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()

json_string(version_json "${VERSION}")
json_string(build_json "${BUILD_NUMBER}")
set(text "{\n")
string(APPEND text "  \"CFBundleIdentifier\": \"com.tarrow.Kestrin\",\n")
string(APPEND text "  \"CFBundleName\": \"Kestrin\",\n")
string(APPEND text "  \"CFBundleExecutable\": \"kestrin\",\n")
string(APPEND text "  \"CFBundleShortVersionString\": ${version_json},\n")
if(revision)
  json_string(revision_json "${revision}")
  string(APPEND text "  \"KestrinGitRevision\": ${revision_json},\n")
endif()
string(APPEND text "  \"CFBundleVersion\": ${build_json}\n")
string(APPEND text "}\n")

file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
