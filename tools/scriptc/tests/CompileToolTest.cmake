# The command-line compiler over good and bad sources.
# Run with -DTOOL=<pel-scriptc> -DWORK=<scratch folder>.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run prefix)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect prefix rc text)
  if(NOT "${${prefix}_rc}" STREQUAL "${rc}")
    message(FATAL_ERROR "${prefix}: exit code ${${prefix}_rc}, not ${rc}\n${${prefix}_out}")
  endif()
  string(FIND "${${prefix}_out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${prefix}: no \"${text}\" in\n${${prefix}_out}")
  endif()
endfunction()

file(WRITE ${WORK}/good.scr "1 + 2 * 3 ; the answer\n\"text\".Length\n")
file(WRITE ${WORK}/second.scr "g(1,\n  2)\n")
file(WRITE ${WORK}/bad.scr "1\nzz + 1\n1 = 2\n")

run(good --list ${WORK}/good.scr ${WORK}/second.scr)
expect(good 0 "0000: Enter #0\"@Initialize\" 0")
expect(good 0 "Load immediate 4 3")
expect(good 0 "Operate 2")
expect(good 0 "Element 6 #1\"Length\"")
expect(good 0 "Call 5 2 #2\"g\"")
expect(good 0 "module entries:\n  0000\n  0067\n")
expect(good 0 "Return 1")

# Running: the module entries run in order; a script error is reported.
file(WRITE ${WORK}/calc.scr "(1 + 2) * 3 == 9\n\"a\" + \"b\"\n")
run(calc --run ${WORK}/calc.scr)
expect(calc 0 "result: none")
file(WRITE ${WORK}/div.scr "1\n1 / 0\n")
run(div --run ${WORK}/div.scr)
expect(div 1 "script error: 零除算エラー。")
run(call --run ${WORK}/second.scr)
expect(call 1 "script error: 関数 'g' が見つかりません。")
# Every statement form compiles and runs; --run prints the globals.
file(WRITE ${WORK}/all.scr "Integer r, total
Data T
Constant := 10
EndData
Structure P
Integer v := 3
EndStruct
Function sum(Integer n)
Integer s
For i := 1 To n
s += i
Next
Return s
EndFunc
Function pick(Integer x)
Integer v
Try
v := 100 / x
Catch(Integer c, String m)
v := -1
EndTry
Return v
EndFunc
Function loops()
Integer k, j
While k < 3
k += 1
EndWhile
Repeat
j += 2
Until j >= 6
Label Public again
If k < 5
k += 1
Goto again
EndIf
Return k + j
EndFunc
r := sum(4) + pick(0) + T[0]
total := loops()
")
run(all --run ${WORK}/all.scr)
expect(all 0 "r = 19\ntotal = 11\n")
# String Calculate evaluates through the compiler; a compile-time loop adds.
file(WRITE ${WORK}/calculate.scr "Integer r\nString e\nr := \"2 * (3 + 4)\".Calculate()
\"\".Calculate(e)\n@For as i := 1 to 3\nr += i\n@Next\n")
run(calculate --run ${WORK}/calculate.scr)
expect(calculate 0 "r = 20\ne = length = 18, \"定数式の解析中に行末に到達しました。\"")
# An image with compile errors is not run.
run(norun --run ${WORK}/bad.scr)
expect(norun 1 "bad.scr:2: error:")
string(FIND "${norun_out}" "script error" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "norun: the image ran after an error\n${norun_out}")
endif()

run(bad ${WORK}/bad.scr)
expect(bad 1 "bad.scr:2: error: 定義されていない変数名 'zz' が指定されています。")
expect(bad 1 "bad.scr:3: warning: 代入演算子に = が使用されています。")

run(missing ${WORK}/none.scr)
expect(missing 1 "cannot read")

run(usage)
expect(usage 2 "usage: pel-scriptc")
run(option --trace ${WORK}/good.scr)
expect(option 2 "unknown option --trace")
