# The layers of src/, bottom up: a folder may include its own layer and those
# below it, never one above. The configure step fails on the first climbing
# include it finds, naming every one, as it fails when the core links a GUI
# module.
#
#   0 core/platform                  sockets, clock, files, signals, the seams
#   1 core/wire                      byte formats: pure functions and values
#   2 core/channel                   bytes <-> typed events, plain and framed
#   3 core/crypto core/settings core/transfer
#   4 core/session core/discovery    one conversation; finding a host for it
#   5 text speech desktop router     the transcript, the engines, D-Bus services, the router
#   6 gui                            the windows
#   7 app                            the application object
set(KORVEL_LAYERS
    "core/platform"
    "core/wire"
    "core/channel"
    "core/crypto|core/settings|core/transfer"
    "core/session|core/discovery"
    "text|speech|desktop|router"
    "gui"
    "app")

# The layer of a path below src/ ("core/wire/Frames.h" -> 1), or -1 when it
# names no folder of the list (a generated header, a system one).
function(korvel_layer_of path out)
    set(_rank 0)
    set(_found -1)
    foreach(_layer IN LISTS KORVEL_LAYERS)
        string(REPLACE "|" ";" _folders "${_layer}")
        foreach(_folder IN LISTS _folders)
            string(LENGTH "${_folder}/" _len)
            string(SUBSTRING "${path}" 0 ${_len} _head)
            if(_head STREQUAL "${_folder}/")
                set(_found ${_rank})
            endif()
        endforeach()
        math(EXPR _rank "${_rank} + 1")
    endforeach()
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Fails the configure step when a file under src_dir includes a file of a
# layer above its own, or lives in a folder the list does not place.
function(korvel_check_layers src_dir)
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE "${src_dir}" "${src_dir}/*.h" "${src_dir}/*.cpp")
    set(_climbing "")
    foreach(_file IN LISTS _files)
        korvel_layer_of("${_file}" _own)
        if(_own EQUAL -1)
            string(APPEND _climbing "\n  ${_file}: its folder has no place in KORVEL_LAYERS")
            continue()
        endif()
        file(STRINGS "${src_dir}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(_line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _target
                                 "${_line}")
            korvel_layer_of("${_target}" _theirs)
            if(_theirs GREATER _own)
                string(APPEND _climbing "\n  ${_file} includes ${_target}")
            endif()
        endforeach()
    endforeach()
    if(_climbing)
        message(FATAL_ERROR "Includes climb the layers (see cmake/Layers.cmake):${_climbing}")
    endif()
    # Configure again when a source is edited (the glob above sees added and
    # moved ones).
    list(TRANSFORM _files PREPEND "${src_dir}/")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_files})
endfunction()
