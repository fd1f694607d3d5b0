// Writes the reference files that the codec's tests compare against: what Go 1.19's
// encoding/json, the wire form the API keeps, writes for numbers and texts and reads from
// request bodies. Run by hand in this folder, never in CI, with Debian's golang-1.19-go:
//
//	/usr/lib/go-1.19/bin/go run oracle.go encoding > encoding.txt
//	/usr/lib/go-1.19/bin/go run oracle.go requests > ../../../models/reference/requests.txt
//
// Go 1.19 predates the change of 1.22 that writes \b and \f; a newer Go gives other files.
package main

import (
	"bytes"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math"
	"os"
)

type SearchType string

type RequestSearch struct {
	Adult    *bool      `json:"adult,omitempty"`
	Date     *string    `json:"date,omitempty"`
	Genres   []string   `json:"genres"`
	Keyword  *string    `json:"keyword,omitempty"`
	Language *string    `json:"language,omitempty"`
	Limit    *int64     `json:"limit,omitempty"`
	MediaID  *int64     `json:"mediaId,omitempty"`
	Offset   *int64     `json:"offset,omitempty"`
	Sort     string     `json:"sort,omitempty"`
	Success  *bool      `json:"success,omitempty"`
	Type     SearchType `json:"type,omitempty"`
}

type RequestTranscodes struct {
	Acodec         *string  `json:"acodec,omitempty"`
	Bitrate        *int64   `json:"bitrate,omitempty"`
	Fps            *int64   `json:"fps,omitempty"`
	Height         *int64   `json:"height,omitempty"`
	Mediapath      string   `json:"mediapath,omitempty"`
	StartTimeTicks *float64 `json:"startTimeTicks,omitempty"`
	Vcodec         *string  `json:"vcodec,omitempty"`
	Width          *int64   `json:"width,omitempty"`
}

type RequestMediasIndex struct {
	Ids []int64 `json:"ids"`
}

func marshal(v interface{}, html bool) string {
	var b bytes.Buffer
	e := json.NewEncoder(&b)
	e.SetEscapeHTML(html)
	if err := e.Encode(v); err != nil {
		return "ERR"
	}
	return string(bytes.TrimSuffix(b.Bytes(), []byte("\n")))
}

func hx(s string) string {
	if s == "" {
		return "-"
	}
	return hex.EncodeToString([]byte(s))
}

func main() {
	switch {
	case len(os.Args) == 2 && os.Args[1] == "encoding":
		encoding()
	case len(os.Args) == 2 && os.Args[1] == "requests":
		requests()
	default:
		fmt.Fprintln(os.Stderr, "usage: oracle encoding|requests")
		os.Exit(2)
	}
}

func encoding() {
	fmt.Println("# Written by oracle.go (encoding) with Go 1.19. f <bits of a double> <its JSON text>;")
	fmt.Println("# s <bytes of a text, hex, - for none> <its JSON text> <the same without HTML escaping>")
	// Floats: fixed cases, then pseudo-random bit patterns and decimal-looking values.
	fixed := []float64{1, -1, 0.1, 0.5, 7.3, float64(float32(7.3)), float64(float32(8.5)), 29.97, 1e-6, 1e-7,
		math.Nextafter(1e-6, 0), 1.5e-10, 1e20, 1e21, math.Nextafter(1e21, 0), 1e22, 5e-324, math.MaxFloat64,
		math.SmallestNonzeroFloat64, 2.2250738585072014e-308, 9223372036854775808.0, 1 << 53, (1 << 53) + 2,
		123456789.125, 0.000123, 1.7976931348623157e308, 100, 1e15, 1e16, 1e17, 123e18, 4.35, 3.14159265358979,
		-0.0, math.Copysign(1e-300, -1), 1e100, 1e-100, 0.3, 2.5e-5, 12345678901234567890.0}
	for _, f := range fixed {
		fmt.Printf("f %016x %s\n", math.Float64bits(f), marshal(f, true))
	}
	x := uint64(0x9E3779B97F4A7C15)
	next := func() uint64 {
		x ^= x << 13
		x ^= x >> 7
		x ^= x << 17
		return x
	}
	for n := 0; n < 300; {
		f := math.Float64frombits(next())
		if math.IsNaN(f) || math.IsInf(f, 0) {
			continue
		}
		fmt.Printf("f %016x %s\n", math.Float64bits(f), marshal(f, true))
		n++
	}
	for n := 0; n < 300; n++ {
		// A few digits at a magnitude between 1e-9 and 1e24, as measured values come.
		mant := float64(next()%100000) / 100
		exp := int(next()%34) - 10
		f := mant * math.Pow(10, float64(exp))
		if n%3 == 0 {
			f = float64(float32(f))
		}
		fmt.Printf("f %016x %s\n", math.Float64bits(f), marshal(f, true))
	}

	// Strings: every byte below 0x80 alone, then mixed and invalid sequences.
	strs := []string{}
	for c := 0; c < 0x80; c++ {
		strs = append(strs, string([]byte{byte(c)}))
	}
	strs = append(strs, "", "<a&b>", "中文 全部音乐", "\u2028\u2029", "\xe2\x80", "\xe2\x80\xa8x", "\xff", "\xe4\xb8",
		"\xe4\xb8a", "\xed\xa0\x80", "\xed\x9f\xbf", "\xc0\x80", "\xc1\xbf", "\xc2\x80", "\xf4\x8f\xbf\xbf",
		"\xf4\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\x80\xbf", "\xf8\x88\x80\x80\x80",
		"a\x00b\x1fc\x7fd", "/1/电影 <1>.mkv", "http://x/?a=1&b=<2>", "\xe0\xa0\x80\xe0\x9f\xbf", "\xee\x80\x80")
	for _, s := range strs {
		fmt.Printf("s %s %s %s\n", hx(s), marshal(s, true), marshal(s, false))
	}

}

func requests() {
	fmt.Println("# Written by oracle.go (requests) with Go 1.19. d <record> <body, hex, - for none>")
	fmt.Println("# <the record read from the body and written again, or ERR when the body does not decode>")
	// Reading request bodies: what a record holds afterwards, written again, or ERR.
	bodies := []string{
		`{}`, `null`, `{"sort":"x"} junk`, `{"SORT":"a","sort":"b","Sort":"c"}`, `{"MEDIAID":7,"mediaid":8}`,
		`{"mediaId":0}`, `{"mediaId":null}`, `{"mediaId":-0}`, `{"mediaId":1.0}`, `{"mediaId":1e2}`,
		`{"mediaId":9223372036854775808}`, `{"mediaId":-9223372036854775808}`, `{"mediaId":"1"}`,
		`{"keyword":1}`, `{"adult":0}`, `{"adult":false}`, `{"genres":"a"}`, `{"genres":["a",null,"b"]}`,
		`{"genres":[]}`, `{"genres":null}`, `{"date":2020}`, `{"date":" 2020 "}`, `{"type":"anything"}`,
		`{"type":null,"sort":null}`, `{"x":{"y":[1,2,{"z":null}]},"keyword":"k"}`, `{"keyword":"a\u0000b"}`,
		"{\"keyword\":\"a\xffb\"}", `{"keyword":"\u003c\u2028"}`, `[1]`, `"x"`, `{"limit":1,"LIMIT":null}`,
		`{"success":true,"adult":true,"language":"","offset":5}`, `{"keyword":"a"`, ``, `  `, "\x00{}",
	}
	for _, b := range bodies {
		var r RequestSearch
		out := "ERR"
		if err := json.NewDecoder(bytes.NewReader([]byte(b))).Decode(&r); err == nil {
			out = marshal(r, true)
		}
		fmt.Printf("d RequestSearch %s %s\n", hx(b), out)
	}
	tbodies := []string{`{"fps":29.97}`, `{"fps":30}`, `{"startTimeTicks":1e400}`, `{"startTimeTicks":5}`,
		`{"startTimeTicks":12.5,"x":1e400}`, `{"bitrate":0,"width":null}`,
		`{"startTimeTicks":18446744073709551615}`, `{"mediapath":null,"MediaPath":"/1/a"}`}
	for _, b := range tbodies {
		var r RequestTranscodes
		out := "ERR"
		if err := json.NewDecoder(bytes.NewReader([]byte(b))).Decode(&r); err == nil {
			out = marshal(r, true)
		}
		fmt.Printf("d RequestTranscodes %s %s\n", hx(b), out)
	}
	ibodies := []string{`{"ids":[1,null,2]}`, `{"ids":[1,"2"]}`, `{"ids":[]}`, `{"ids":[1.5]}`, `{"IDS":[3],"ids":[4,5]}`}
	for _, b := range ibodies {
		var r RequestMediasIndex
		out := "ERR"
		if err := json.NewDecoder(bytes.NewReader([]byte(b))).Decode(&r); err == nil {
			out = marshal(r, true)
		}
		fmt.Printf("d RequestMediasIndex %s %s\n", hx(b), out)
	}

}
