# SPDX-License-Identifier: MIT
# A folder's headers for the targets that link `target`, spelled
# "folder/name.h" (a folder inside another "folder/inner/name.h") as
# everywhere in the tree. The source root is on no include path, for then
# every folder would see every other; instead each folder has an include
# root of its own in the build tree holding nothing but a link to the
# folder, so that a target sees the folders it links and no others.
function(pellmar_folder_headers target scope folder)
    set(root ${PROJECT_BINARY_DIR}/folder_headers/${folder})
    # A folder inside a folder (explore/engine) is spelled with its parent.
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
