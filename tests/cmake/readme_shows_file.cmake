# The README shows SOURCE as it is: the first fenced code block after the line
# that names SOURCE's path (relative to the README) holds exactly its text.
#
#   cmake -DREADME=<README.md> -DSOURCE=<file> -P readme_shows_file.cmake
cmake_minimum_required(VERSION 3.24)
get_filename_component(_root ${README} DIRECTORY)
file(RELATIVE_PATH _name ${_root} ${SOURCE})
file(READ ${README} _readme)
file(READ ${SOURCE} _source)

string(FIND "${_readme}" "${_name}" _at)
if(_at LESS 0)
  message(FATAL_ERROR "${README} does not name ${_name}")
endif()
string(SUBSTRING "${_readme}" ${_at} -1 _rest)
string(FIND "${_rest}" "\n```" _open)
if(_open LESS 0)
  message(FATAL_ERROR "${README}: no code block after ${_name}")
endif()
string(SUBSTRING "${_rest}" ${_open} -1 _rest)
string(SUBSTRING "${_rest}" 1 -1 _rest)            # past the newline
string(FIND "${_rest}" "\n" _eol)
math(EXPR _eol "${_eol} + 1")
string(SUBSTRING "${_rest}" ${_eol} -1 _rest)      # past the fence line
string(FIND "${_rest}" "```" _close)
string(SUBSTRING "${_rest}" 0 ${_close} _block)

if(NOT _block STREQUAL _source)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_block.txt "${_block}")
  message(FATAL_ERROR "The code block after ${_name} in ${README} differs from ${SOURCE}; "
                      "copy the file into the README (the block as read is in "
                      "${CMAKE_CURRENT_BINARY_DIR}/readme_block.txt)")
endif()
