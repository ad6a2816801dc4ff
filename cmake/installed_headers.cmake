# The headers that install: the public ones (cmake/public-headers.txt) and every header they
# include, as the compiler finds them, so that the set follows the includes and no list kept by
# hand can drift from them. Run at build time (cmake/install.cmake):
#   cmake -DCXX=<compiler> -DSTD=<standard flag> -DINCLUDES=<include folders, ;-separated>
#         -DSRC=<src/> -DGEN=<gen/> -DLIST=<public-headers.txt> -DSOURCE=<.cc to write>
#         -DDEPFILE=<.d to write> -DOUT=<list to write> -P installed_headers.cmake
# OUT gets one header a line as a program includes it (kiv/sdk/client.h), whether the compiler
# found it in src/ or gen/ or through the include roots' links to them; DEPFILE names every
# header read, so that the build runs this again when one of them changes.
get_filename_component(SRC ${SRC} REALPATH)
get_filename_component(GEN ${GEN} REALPATH)
file(STRINGS ${LIST} public REGEX "^[^#]")
set(text "// Every public header, for the compiler to list what they include.\n")
foreach(header IN LISTS public)
  string(APPEND text "#include <kiv/${header}>\n")
endforeach()
file(CONFIGURE OUTPUT ${SOURCE} CONTENT "${text}" @ONLY)

set(flags)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags -I${folder})
endforeach()
execute_process(COMMAND ${CXX} ${STD} -MM -MT ${OUT} -MF ${DEPFILE} ${flags} ${SOURCE}
                RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "the public headers do not preprocess:\n${errors}")
endif()

file(READ ${DEPFILE} deps)
string(REGEX REPLACE "\\\\\n" " " deps "${deps}")
string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
string(REGEX MATCHALL "[^ \t\n]+" deps "${deps}")
set(headers)
foreach(path IN LISTS deps)
  get_filename_component(real ${path} REALPATH)
  foreach(tree IN ITEMS ${SRC} ${GEN})
    string(FIND "${real}" "${tree}/" at)
    if(at EQUAL 0)
      file(RELATIVE_PATH header ${tree} ${real})
      list(APPEND headers kiv/${header})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES headers)
list(SORT headers)
list(JOIN headers "\n" text)
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}\n" @ONLY)
