# The installation tree as a user unpacks it before running setup, laid out
# in the build folder (target kestrum_tree, built with everything else):
#   tree/license.txt
#   tree/JR32/           Kestrum.exe and the stand-ins jrkq.exe, precomp.exe,
#                        pindru.exe (those that are built)
#   tree/JR32/HELP/
#   tree/YWInstaller/    KQSetup.exe
#   tree/YWUninstaller/  KQUninstall.exe
#   tree/lurvanek/       lurvanek.dll (stand-in)
# The tree holds no zlib1.dll: Kestrum has its own codec and needs none.
set(KQ_TREE "${PROJECT_BINARY_DIR}/tree")
set(tree_commands
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${KQ_TREE}/JR32/HELP" "${KQ_TREE}/YWInstaller"
          "${KQ_TREE}/YWUninstaller" "${KQ_TREE}/lurvanek"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PROJECT_SOURCE_DIR}/src/setup/license.txt" "${KQ_TREE}/license.txt")
set(tree_targets)
foreach(entry Kestrum:JR32 jrkq:JR32 precomp:JR32 pindru:JR32 KQSetup:YWInstaller KQUninstall:YWUninstaller
              lurvanek:lurvanek)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 target)
  list(GET parts 1 folder)
  if(TARGET ${target})
    list(APPEND tree_targets ${target})
    list(APPEND tree_commands COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${target}>"
                                      "${KQ_TREE}/${folder}/")
  endif()
endforeach()
add_custom_target(kestrum_tree ALL ${tree_commands} DEPENDS ${tree_targets} VERBATIM
                  COMMENT "Laying out the installation tree in ${KQ_TREE}")
