# Builds the clock's archives again into a scratch folder, checks that the
# bytes equal those of the build, and that the skin and the character hold
# the entries the clock reads. Takes the variables of BuildClockAssets.cmake
# (without WORK and OUT) and -DWORK=<scratch> -DBUILT=<folder of the build's archives>.
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -DSVG2PNG=${SVG2PNG} -DSVG2PNG_KIND=${SVG2PNG_KIND}
          -DPNG2OZA=${PNG2OZA} -DPACK=${PACK} -DWORK=${WORK}/work -DOUT=${WORK}/out
          -P ${SRC}/BuildClockAssets.cmake
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the asset build failed: ${err}")
endif()

foreach(archive formlumo.bxd sunny.bxd)
  file(SHA256 ${WORK}/out/${archive} again)
  file(SHA256 ${BUILT}/${archive} built)
  if(NOT again STREQUAL built)
    message(FATAL_ERROR "${archive} differs between two builds of the same drawings")
  endif()
endforeach()

function(expect_entries archive)
  execute_process(COMMAND ${PACK} list ${WORK}/out/${archive} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${archive} cannot be listed")
  endif()
  foreach(entry IN LISTS ARGN)
    string(FIND "${listing}" " ${entry} " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${archive} has no entry ${entry}:\n${listing}")
    endif()
  endforeach()
endfunction()
expect_entries(formlumo.bxd system.inf image/panel.oza image/character.oza image/big59.oza
               image/day31.oza image/month12.oza image/week6.oza image/genre0.oza)
expect_entries(sunny.bxd index.xml anim/day.oza anim/night.oza anim/alarm.oza anim/timer.oza)

# Every picture the skin names is in it, and every id the clock shows is declared.
file(READ ${WORK}/work/skin/system.inf inf)
string(REGEX MATCHALL "src=\"image\\\\[^\"]+\"" sources "${inf}")
foreach(s IN LISTS sources)
  string(REGEX REPLACE "src=\"image\\\\([^\"]+)\"" "\\1" name "${s}")
  if(NOT EXISTS ${WORK}/work/skin/image/${name})
    message(FATAL_ERROR "system.inf names image\\${name}, which was not made")
  endif()
endforeach()
set(ids ID_CHAR_IMAGE ID_TIME_AM ID_TIME_PM ID_GENRE_BG0 ID_PAGE_WINDOW ID_PAGE_TIMER0
        ID_PAGE_ALARM0 ID_TIMER ID_ALARM ID_HELP_TIMER ID_HELP_ALARM ID_NEXT_WALLPAPER
        ID_STOP_SOUND ID_PROPERTY ID_APP_EXIT ID_CHAR ID_GENRE_BG ID_MONTH ID_DAY ID_WEEK
        ID_TIME_AMPM ID_HOUR ID_MINUTE)
foreach(range "MONTH 1 12" "DAY 1 31" "WEEK 0 6" "HOUR 0 23" "MINUTE 0 59")
  separate_arguments(range)
  list(GET range 0 what)
  list(GET range 1 first)
  list(GET range 2 last)
  foreach(n RANGE ${first} ${last})
    list(APPEND ids ID_${what}_${n})
  endforeach()
endforeach()
foreach(id IN LISTS ids)
  string(FIND "${inf}" "id=\"${id}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "system.inf declares no ${id}")
  endif()
endforeach()
foreach(style STYLE_TIMER STYLE_ALARM)
  string(REGEX MATCH "<style id=\"${style}\"><arrange type=\"check\"/>" found "${inf}")
  if(NOT found)
    message(FATAL_ERROR "${style} is not a check style")
  endif()
endforeach()
# The descriptions start as the reader expects: no byte-order mark, double quotes.
foreach(file ${WORK}/work/skin/system.inf ${WORK}/work/character/index.xml)
  file(READ ${file} head LIMIT 64)
  string(FIND "${head}" "<?xml version=\"1.0\" encoding=\"utf-8\"?>" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${file} does not begin with the XML declaration")
  endif()
endforeach()
