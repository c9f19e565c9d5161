# Fails, naming each line, when code outside firmware/ spells where a
# record's fields sit (a record's byte indexed or sliced at a fixed offset,
# or a record line's address or type digits), which firmware/RecordLayout.h
# alone knows, or when firmware/ names a header of a library above it.
# The tests and fuzz targets are left out: as checks, they spell the layout
# for themselves, so that a wrong layout cannot pass in agreement with them.
# ROOT is the folder of sources to look through.
cmake_minimum_required(VERSION 3.21)
set(record "[A-Za-z_]*[Rr]ecord(Bytes|Line)?")
# record[3], record.at(3), record.mid(4, ...), and the like.
set(indexed "${record}(\\[|\\.at\\(|\\.mid\\(|\\.left\\(|\\.sliced\\(|\\.first\\() *[0-9]")
# byteAt(record, 3)
set(passed_with_offset "\\( *${record} *, *[0-9]+ *\\)")
# A record line's address digits (characters 3 to 6) or type digits.
set(digits "\\.(mid|sliced) *\\( *(2 *, *4|6 *, *2) *\\)")
set(project_include "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")

set(breaches)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${ROOT}/${folder} OR folder MATCHES "^(\\.|tests$|fuzz$)" OR EXISTS ${ROOT}/${folder}/CMakeCache.txt)
        continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        if(folder STREQUAL "firmware")
            file(STRINGS ${ROOT}/${source} found REGEX "${project_include}")
            foreach(line IN LISTS found)
                if(NOT line MATCHES "\"firmware/")
                    list(APPEND breaches "${source} reaches above firmware/: ${line}")
                endif()
            endforeach()
            continue()
        endif()
        file(STRINGS ${ROOT}/${source} found REGEX "(${indexed})|(${passed_with_offset})|(${digits})")
        # A line's own semicolons would split it into list items.
        string(REPLACE "\\;" "" found "${found}")
        foreach(line IN LISTS found)
            string(STRIP "${line}" line)
            list(APPEND breaches "${source} spells a record's layout: ${line}")
        endforeach()
    endforeach()
endforeach()
if(breaches)
    list(JOIN breaches "\n  " text)
    message(FATAL_ERROR "Record layout outside firmware/RecordLayout.h:\n  ${text}")
endif()
message(STATUS "No record offsets outside firmware/, and firmware/ reaches no library above it")
