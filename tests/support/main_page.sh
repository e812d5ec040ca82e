# Reading and waiting on the main window's page of a pixelnook-e2e program
# started by `start` (tray_desktop.sh) with fd 7 as its control input. Set
# `work` and `main_out` (that program's output), and for clicks `main_window`
# (its X window), before use.

# page ID SCRIPT: runs SCRIPT in the main window's page of the program under
# test and sets $result to the JSON it returns.
page() {
  printf '%s\n' "$2" >"$work/page-$1.js"
  echo "evalfile $1 main $work/page-$1.js" >&7
  wait_for 20 grep -q "^\(result\|error\) $1 " "$main_out" || { result="(no answer)"; return 1; }
  result=$(grep -m1 "^\(result\|error\) $1 " "$main_out")
  result=${result#* $1 }
}

# wait_text ID TEXT [SECONDS]: waits up to SECONDS (10) until the main page
# shows TEXT.
wait_text() {
  page "$1" "for (let i = 0; i < ${3:-10} * 10; i++) {
      if (document.body.textContent.includes($(printf '%s' "$2" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'))) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;" && [[ "$result" == true ]]
}

# click_button ID LABEL: clicks the main window's first visible button with
# this text where a person would, in the middle of it.
click_button() {
  page "$1" "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === '$2' && e.offsetParent);
    if (!b) return null;
    b.scrollIntoView({block: 'center'});
    const r = b.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];" || return 1
  [[ "$result" =~ ^\[([0-9]+),([0-9]+)\]$ ]] || return 1
  xdotool mousemove --window "$main_window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" click 1
}

# visible PID NAME: whether that program shows a window of that name.
visible() { [[ -n "$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null)" ]]; }
