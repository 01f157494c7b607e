#!/usr/bin/python3
"""Reads a ptstation JUnit file the way a CI server does (Debian's junitparser), checks it
against the common JUnit schema (junit.xsd, with lxml) and, with --json, checks the JSON record
against docs/station-record.schema.json (jsonschema). Prints one line per test case: name,
outcome, then each property as name=value, tab-separated. Exit status 1 with the problem on
standard error when anything does not hold."""
import json
import os
import sys

import jsonschema
import junitparser
from lxml import etree

HERE = os.path.dirname(os.path.abspath(__file__))
XSD = os.path.join(HERE, "junit.xsd")
JSON_SCHEMA = os.path.join(HERE, "..", "..", "docs", "station-record.schema.json")


def fail(why):
    print("record_check: " + why, file=sys.stderr)
    sys.exit(1)


def check_schema(path):
    schema = etree.XMLSchema(etree.parse(XSD))
    try:
        doc = etree.parse(path)
    except etree.XMLSyntaxError as e:
        fail("not well-formed: %s" % e)
    if not schema.validate(doc):
        fail("not valid against the common JUnit schema: %s" % schema.error_log.last_error)
    return doc


def outcome(case):
    for r in case.result:
        if isinstance(r, junitparser.Failure):
            return "fail"
        if isinstance(r, junitparser.Error):
            return "error"
        if isinstance(r, junitparser.Skipped):
            return "skipped"
    return "pass"


def read_junit(path, doc):
    xml = junitparser.JUnitXml.fromfile(path)
    suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
    if len(suites) != 1:
        fail("%d test suites" % len(suites))
    suite = suites[0]
    cases = list(suite)
    counts = {"fail": 0, "error": 0, "skipped": 0}
    lines = []
    # junitparser 2.8 reads no properties of a test case: those come from the tree itself.
    trees = doc.getroot().findall("testsuite/testcase")
    if len(trees) != len(cases):
        fail("junitparser read %d test cases, the file holds %d" % (len(cases), len(trees)))
    for case, tree in zip(cases, trees):
        o = outcome(case)
        if o in counts:
            counts[o] += 1
        props = ["%s=%s" % (p.get("name"), p.get("value"))
                 for p in tree.findall("properties/property")]
        lines.append("\t".join([case.name, case.classname, o] + props))
    if (suite.tests, suite.failures, suite.errors, suite.skipped) != (
            len(cases), counts["fail"], counts["error"], counts["skipped"]):
        fail("the suite's counts %s do not match its cases %s" % (
            (suite.tests, suite.failures, suite.errors, suite.skipped), counts))
    suite_props = ["%s=%s" % (p.name, p.value) for p in suite.properties()]
    return ["suite\t" + "\t".join(suite_props)] + lines


def check_json(path):
    schema = json.load(open(JSON_SCHEMA, encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    try:
        record = json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError) as e:
        fail("JSON record: %s" % e)
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(record))
    if errors:
        fail("JSON record not valid: %s at %s" % (errors[0].message, list(errors[0].path)))
    return record


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--json"):
        fail("usage: record_check.py JUNIT [--json RECORD]")
    doc = check_schema(args[0])
    lines = read_junit(args[0], doc)
    if len(args) == 3:
        record = check_json(args[2])
        lines.append("json\t%s\t%d" % (record["status"], len(record["tests"])))
    print("\n".join(lines))


main()
