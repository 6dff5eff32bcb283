# Warning flags shared by every target of the project.
add_library(brevlan_warnings INTERFACE)
target_compile_options(
    brevlan_warnings
    INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wold-style-cast
              -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference)
if(BREVLAN_WERROR)
    target_compile_options(brevlan_warnings INTERFACE -Werror)
endif()
