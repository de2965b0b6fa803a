# cmake -DDIR=<folder> -DMODE=fresh|empty -P temp_dir.cmake
# fresh: makes DIR anew and empty, before the tests; empty: fails when
# anything is left in DIR after them.
if(MODE STREQUAL "fresh")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
elseif(MODE STREQUAL "empty")
  file(GLOB left LIST_DIRECTORIES true ${DIR}/*)
  if(left)
    list(JOIN left "\n  " left)
    message(FATAL_ERROR "Left in the temporary folder by the tests:\n  ${left}")
  endif()
else()
  message(FATAL_ERROR "MODE must be fresh or empty")
endif()
