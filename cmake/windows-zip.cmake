# Makes the release for Windows: the four programs, nightly.cmd, the README
# and the manual pages as plain text, all with CR LF line ends, in one
# folder areareap-VERSION in areareap-VERSION-win64.zip.
# cmake -DSOURCE=... -DBINARY=... -DVERSION=... -DGROFF=... -P windows-zip.cmake
set(top "areareap-${VERSION}")
set(stage "${BINARY}/zip-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${top}")

foreach(program areareap sqcheck sqrepair areareap-batch)
  file(COPY "${BINARY}/${program}.exe" DESTINATION "${stage}/${top}")
endforeach()

# A text file with CR LF line ends (what has them already keeps them).
function(write_crlf from to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()

write_crlf("${SOURCE}/example/nightly.cmd" "${stage}/${top}/nightly.cmd")
write_crlf("${SOURCE}/README.md" "${stage}/${top}/README.txt")
foreach(page areareap sqcheck sqrepair areareap-batch)
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u "${SOURCE}/doc/${page}.1"
    OUTPUT_FILE "${stage}/${page}.txt.lf"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render doc/${page}.1")
  endif()
  write_crlf("${stage}/${page}.txt.lf" "${stage}/${top}/${page}.txt")
endforeach()

set(zip "${BINARY}/areareap-${VERSION}-win64.zip")
file(REMOVE "${zip}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "${top}"
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the zip could not be made")
endif()

# What the Wine tests run a night from: the zip unpacked, as a sysop would,
# under a directory whose name holds a blank and an &.
if(UNPACK_TO)
  file(REMOVE_RECURSE "${UNPACK_TO}")
  file(MAKE_DIRECTORY "${UNPACK_TO}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${UNPACK_TO}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the zip could not be unpacked")
  endif()
endif()
