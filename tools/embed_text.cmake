# Turns a text file into a C++ raw string constant `kInternalsJs`.
file(READ ${IN} CONTENT)
get_filename_component(DIR ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${OUT} "const char kInternalsJs[] = R\"FRIMJS(${CONTENT})FRIMJS\";\n")
